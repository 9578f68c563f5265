#!/usr/bin/env bash
# Copies a results database from a SQLite file into an empty PostgreSQL
# database, table by table with psql's \copy, in the schema the program
# makes there: a million tests in a minute, where an ingest of the same
# folders into PostgreSQL takes far longer. For measurements (e.g.
# measure-board.sh with MEASURE_KEEP on the folders the SQLite file was
# ingested from); nothing here is a test. Records are not copied: for
# databases of CSV lines only (measure-board.sh's).
# Usage: sqlite-to-postgres.sh BUILD_DIR SQLITE_FILE POSTGRESQL_URL
#   POSTGRESQL_URL  postgresql:///DB?host=...&port=...&user=... of an
#                   empty database
set -euo pipefail
build=$(realpath "${1:?usage: sqlite-to-postgres.sh BUILD_DIR SQLITE_FILE POSTGRESQL_URL}")
db=${2:?usage: sqlite-to-postgres.sh BUILD_DIR SQLITE_FILE POSTGRESQL_URL}
url=${3:?usage: sqlite-to-postgres.sh BUILD_DIR SQLITE_FILE POSTGRESQL_URL}
program=$build/tools/station-results/station-results
work=$(mktemp -d /tmp/station-results-copy.XXXXXX)
trap 'rm -rf "$work"' EXIT
[[ $(sqlite3 "$db" "SELECT COUNT(*) FROM test_records") == 0 ]] ||
  { echo "$db holds records; this copies CSV lines only"; exit 1; }
# The schema, as the program makes it (an ingest of an empty folder).
mkdir "$work/empty"
"$program" --db "$url" ingest "$work/empty" >/dev/null 2>&1 || (($? == 1))  # 1: nothing found
pg() { psql -X -q -v ON_ERROR_STOP=1 "$url" "$@"; }
columns() {
  pg -tA -c "SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns
             WHERE table_schema = current_schema() AND table_name = '$1'"
}
# The tests' triggers mark every copied hour dirty; the hour counts and the
# marks are then the SQLite file's, which agree with its tests.
tables=(folders ingested_files tests test_results "TRUNCATE dirty_hours;" test_hours test_hour_rest test_hour_failures
  dirty_hours)
{
  echo "BEGIN;"
  echo "TRUNCATE folders, ingested_files, tests, test_results, test_records, test_hours, test_hour_rest,"
  echo "  test_hour_failures, dirty_hours CASCADE;"
  for t in "${tables[@]}"; do
    [[ $t == TRUNCATE* ]] && { echo "$t"; continue; }
    c=$(columns "$t")
    sqlite3 -csv "$db" "SELECT $c FROM $t" >"$work/$t.csv"
    echo "\\copy $t ($c) FROM '$work/$t.csv' WITH (FORMAT csv)"
  done
  echo "COMMIT;"
  echo "SELECT setval(pg_get_serial_sequence('tests', 'id'), (SELECT MAX(id) FROM tests));"
  echo "SELECT setval(pg_get_serial_sequence('folders', 'id'), (SELECT MAX(id) FROM folders));"
  echo "VACUUM ANALYZE;"
} >"$work/load.sql"
pg -f "$work/load.sql" >/dev/null
echo "copied $(pg -tA -c "SELECT COUNT(*) FROM tests") tests; the database holds $(pg -tA -c "SELECT pg_database_size(current_database()) / 1000000") MB"
