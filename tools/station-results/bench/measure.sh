#!/usr/bin/env bash
# Measures station-results on a line of N tests (default 100000) on SQLite
# and on a throw-away PostgreSQL server, side by side with each database's
# own bulk path on the same rows: one transaction of prepared inserts on
# SQLite (bulk_sqlite.cpp, the sqlite3 shell's .import that keeps BLOBs as
# bytes), COPY on PostgreSQL (psql's \copy).
# Prints a table of times (wall clock, and CPU of the process) and sizes.
# Not a test: the figures go into docs/performance.md.
# Usage: measure.sh BUILD_DIR [N] [STATIONS]
# MEASURE_PORT: the throw-away PostgreSQL server's port (default 5451).
# MEASURE_DIR: where the line and the databases go (default a new folder in
# /tmp; a million tests take about 5 GB of station files and as much again).
# MEASURE_LINE: a line make_folders.py wrote before for the same N and
# STATIONS, used instead of writing one (its live reports grow by a test).
set -euo pipefail
build=$(realpath "${1:?usage: measure.sh BUILD_DIR [N] [STATIONS]}")
n=${2:-100000}
stations=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
program=$build/tools/station-results/station-results
sim=$build/station-sim
# shellcheck source=scratch_postgres.sh
source "$here/scratch_postgres.sh"
chartjs=/usr/share/javascript/chart.js/chart.min.js
export TZ=UTC

work=$(mktemp -d "${MEASURE_DIR:-/tmp}/results-bench.XXXXXX")
scratch_postgres_folder "$work"
port=${MEASURE_PORT:-5451}
stop() {
  scratch_postgres_stop "$work" immediate
  rm -rf "$work"
}
trap stop EXIT

# CPU seconds of the PostgreSQL server's finished processes (a connection's
# server process ends with it), or 0 before the server runs.
server_cpu() {
  local pid
  pid=$(head -n 1 "$work/data/postmaster.pid" 2>/dev/null) || { echo 0; return; }
  awk -v tck="$(getconf CLK_TCK)" '{ print ($16 + $17) / tck }' "/proc/$pid/stat"
}

# time_of LABEL COMMAND...: runs it, prints "LABEL | wall s | cpu s | server cpu s".
time_of() {
  local label=$1
  shift
  local t0 t1 s0 s1
  s0=$(server_cpu)
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >"$work/last.out" 2>"$work/last.err" ||
    { echo "$label failed:"; cat "$work/last.err"; exit 1; }
  t1=$(date +%s.%N)
  sleep 0.2
  s1=$(server_cpu)
  read -r user sys <"$work/cpu"
  printf '| %s | %.2f s | %.2f s | %.2f s |\n' "$label" "$(echo "$t1 - $t0" | bc)" "$(echo "$user + $sys" | bc)" \
    "$(echo "$s1 - $s0" | bc)"
}
size_of() { du -sb "$1" | cut -f1; }
mb() { echo "scale=1; $1 / 1000000" | bc; }

# A copy of the program: a rebuild meanwhile does not change what is measured.
cp "$program" "$work/station-results"
program=$work/station-results
c++ -O2 -o "$work/bulk_sqlite" "$here/bulk_sqlite.cpp" -lsqlite3

# The station's own record as the template of every test.
line=${MEASURE_LINE:-$work/line}
if [[ -z ${MEASURE_LINE:-} ]]; then
  bash "$here/../tests/make_line.sh" "$sim" "$work/made" >/dev/null
  python3 "$here/make_folders.py" "$work/made/st1/202612150900.jsonl" "$line" "$n" "$stations"
fi
folders=("$line"/st*)
files=$(size_of "$line")
echo "Line: $n tests at $stations stations, $(mb "$files") MB of station files"
echo
echo "| step | wall | cpu (program) | cpu (PostgreSQL server) |"
echo "|---|---|---|---|"

# What starting the program costs (loading its libraries: libpq brings
# Kerberos, LDAP and TLS), the floor under every run below.
time_of "program start (--version)" "$program" --version

# SQLite.
db=$work/results.db
time_of "SQLite: ingest" "$program" --db "$db" ingest "${folders[@]}"
sqlite_size=$(size_of "$db")
time_of "SQLite: ingest again, unchanged" "$program" --db "$db" ingest "${folders[@]}"
time_of "SQLite: summary" "$program" --db "$db" summary
time_of "SQLite: dashboard" "$program" --db "$db" dashboard "$work/page.html" --chartjs "$chartjs"
# The same rows through the bulk path, into the same tables (the records as
# the ingest packed them, with the numbers and the failed items it took from
# them).
for t in folders tests test_results; do
  sqlite3 -separator $'\t' -nullvalue '\N' "$db" "SELECT * FROM $t" >"$work/$t.tsv"
done
sqlite3 -separator $'\t' -nullvalue '\N' "$db" \
  "SELECT test_id, hex(record), settings, measures, items FROM test_records" >"$work/test_records.tsv"
sqlite3 "$db" .schema | grep -v sqlite_sequence >"$work/schema.sql"
{ echo "PRAGMA page_size = 16384;"; cat "$work/schema.sql"; } | sqlite3 "$work/bulk.db"
# The bulk path stores the rows and nothing else: the triggers that mark
# the hours to count again are the program's, not the database's bulk path.
sqlite3 "$work/bulk.db" "SELECT 'DROP TRIGGER ' || name || ';' FROM sqlite_master WHERE type = 'trigger'" |
  sqlite3 "$work/bulk.db"
time_of "SQLite: bulk path (prepared inserts, one transaction)" "$work/bulk_sqlite" "$work/bulk.db" \
  folders "$work/folders.tsv" -- tests "$work/tests.tsv" -- test_records "$work/test_records.tsv" 2 -- \
  test_results "$work/test_results.tsv"
bulk_size=$(size_of "$work/bulk.db")
rm -f "$work"/*.tsv

# PostgreSQL.
scratch_postgres_init "$work"
scratch_postgres_start "$work" "$port"
psql_on() { psql -X -q -h "$work" -p "$port" -U postgres "$@"; }
psql_on -d postgres -c "CREATE DATABASE results" -c "CREATE DATABASE bulk" >/dev/null
url="postgresql:///results?host=$work&port=$port&user=postgres"
time_of "PostgreSQL: ingest" "$program" --db "$url" ingest "${folders[@]}"
pg_size=$(psql_on -d results -tA -c "SELECT pg_database_size('results') - pg_database_size('bulk')")
time_of "PostgreSQL: ingest again, unchanged" "$program" --db "$url" ingest "${folders[@]}"
time_of "PostgreSQL: summary" "$program" --db "$url" summary
time_of "PostgreSQL: dashboard" "$program" --db "$url" dashboard "$work/page.html" --chartjs "$chartjs"
for t in folders tests test_records test_results; do psql_on -d results -c "\\copy $t TO '$work/pg_$t.csv' WITH (FORMAT csv)"; done
"${as_server[@]}" pg_dump -h "$work" -p "$port" -U postgres --schema-only results | psql_on -d bulk >/dev/null
psql_on -d bulk -tA -c "SELECT format('DROP TRIGGER %I ON %I;', tgname, tgrelid::regclass) FROM pg_trigger WHERE NOT tgisinternal" |
  psql_on -d bulk >/dev/null
time_of "PostgreSQL: bulk path (COPY)" psql -X -q -h "$work" -p "$port" -U postgres -d bulk \
  -c "BEGIN" -c "\\copy folders FROM '$work/pg_folders.csv' WITH (FORMAT csv)" \
  -c "\\copy tests FROM '$work/pg_tests.csv' WITH (FORMAT csv)" \
  -c "\\copy test_records FROM '$work/pg_test_records.csv' WITH (FORMAT csv)" \
  -c "\\copy test_results FROM '$work/pg_test_results.csv' WITH (FORMAT csv)" -c "COMMIT"

# A cron run after one more test at each station: the live reports grew.
for f in "${folders[@]}"; do
  tail -n 1 "$f/Tarvotestreport.csv" | sed 's/^[0-9A-F]*,[0-9*]*,/FFFFFF,*,/' >>"$f/Tarvotestreport.csv"
done
time_of "SQLite: ingest after one test per station" "$program" --db "$db" ingest "${folders[@]}"
time_of "PostgreSQL: ingest after one test per station" "$program" --db "$url" ingest "${folders[@]}"

echo
echo "| size | MB |"
echo "|---|---|"
echo "| station files | $(mb "$files") |"
echo "| SQLite file | $(mb "$sqlite_size") |"
echo "| SQLite file of the bulk path | $(mb "$bulk_size") |"
echo "| PostgreSQL database (over an empty one) | $(mb "$pg_size") |"
