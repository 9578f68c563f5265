#!/usr/bin/env bash
# Measures station-results' reading side on a database of N tests (default
# 1000000), on SQLite and on a throw-away PostgreSQL server: `summary`,
# `dashboard`, `stations`, `alarms`, `unit SERIAL`, and the JSON API of a
# `serve` (without --watch) asked with curl. Prints wall-clock times, the
# CPU time of the program and of the PostgreSQL server. Not a test: the
# figures go into docs/performance.md.
#
# How the database is made quickly: make_folders.py writes a line of
# BASE = min(N, 100000) tests (4 stations, one unit every 30 s per station,
# about 8.7 days), which the program ingests once; its rows are then copied
# in SQL N / BASE - 1 times, copy k shifted back by 10 k days (tested_at,
# tested_hour, tested_utc), with serials of its own (SERIAL.k) and test keys
# of its own (KEY ~k), without record lines (record_source, start_at and
# end_at are left empty: what a summary and the board read is in the tests
# table), failed result columns copied with them. The newest tests, the ones
# the board and the drift alarms look at, are the ingested ones with their
# records. The copies go into tables of schema version 2 (what versions 3
# and later added dropped before), and the program's first use migrates
# the database, which numbers every unit's tests as an ingest keeps them
# and counts its hours ("migration to version 3 and later" in the table);
# the ingested tests' records, packed as the ingest packed them and with
# the numbers it took from them (schema version 6), are set aside meanwhile
# and put back.
#
# Usage: measure-queries.sh BUILD_DIR [N] [PORT]   (PORT of the throw-away
# PostgreSQL server, on a unix socket in the work folder; default 5461;
# BASE=M in the environment ingests M tests instead of 100000)
set -euo pipefail
build=$(realpath "${1:?usage: measure-queries.sh BUILD_DIR [N] [PORT]}")
n=${2:-1000000}
port=${3:-5461}
here=$(cd "$(dirname "$0")" && pwd)
program=$build/tools/station-results/station-results
sim=$build/station-sim
# shellcheck source=scratch_postgres.sh
source "$here/scratch_postgres.sh"
chartjs=/usr/share/javascript/chart.js/chart.min.js
export TZ=UTC
base=${BASE:-$((n < 100000 ? n : 100000))}
copies=$((n / base - 1))

# KEEP=1: the work folder (databases, server) is kept; REUSE=FOLDER measures
# the databases kept there again.
work=${REUSE:-$(mktemp -d /tmp/results-queries.XXXXXX)}
scratch_postgres_folder "$work"
serve_pid=
stop() {
  [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  scratch_postgres_stop "$work" fast
  if [[ -n ${KEEP:-}${REUSE:-} ]]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap stop EXIT

# CPU seconds of the PostgreSQL server: the postmaster, its finished
# processes and the ones running now (a serve's connections stay open).
server_cpu() {
  local pid
  pid=$(head -n 1 "$work/data/postmaster.pid" 2>/dev/null) || { echo 0; return; }
  {
    awk '{ print $14 + $15 + $16 + $17 }' "/proc/$pid/stat"
    for c in $(pgrep -P "$pid"); do awk '{ print $14 + $15 }' "/proc/$c/stat" 2>/dev/null || true; done
  } | awk -v tck="$(getconf CLK_TCK)" '{ s += $1 } END { print s / tck }'
}
# CPU seconds of a running process.
process_cpu() { awk -v tck="$(getconf CLK_TCK)" '{ print ($14 + $15) / tck }' "/proc/$1/stat"; }

# time_of LABEL COMMAND...: runs it, prints "| LABEL | wall | cpu | server cpu |".
time_of() {
  local label=$1
  shift
  local t0 t1 s0 s1
  s0=$(server_cpu)
  t0=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >"$work/last.out" 2>"$work/last.err" ||
    { [[ $? -eq 1 && -n ${NOTHING_FOUND_IS_FINE:-} ]] || { echo "$label failed:"; cat "$work/last.err"; exit 1; }; }
  t1=$(date +%s.%N)
  sleep 0.2  # the server's process of the connection is gone and counted
  s1=$(server_cpu)
  read -r user sys < <(tail -n 1 "$work/cpu")
  printf '| %s | %.2f s | %.2f s | %.2f s |\n' "$label" "$(echo "$t1 - $t0" | bc)" "$(echo "$user + $sys" | bc)" \
    "$(echo "$s1 - $s0" | bc)"
}

# time_api LABEL PATH: asks the running serve 3 times; the median wall time,
# the serve's and the server's CPU per answer.
time_api() {
  local label=$1 path=$2 walls=() c0 c1 s0 s1
  c0=$(process_cpu "$serve_pid")
  s0=$(server_cpu)
  for _ in 1 2 3; do
    walls+=("$(curl -sS -o "$work/answer" -w '%{http_code} %{time_total}' "http://127.0.0.1:$api_port$path")")
  done
  c1=$(process_cpu "$serve_pid")
  s1=$(server_cpu)
  local code
  code=$(printf '%s\n' "${walls[@]}" | cut -d' ' -f1 | sort -u | tr '\n' ' ')
  local wall
  wall=$(printf '%s\n' "${walls[@]}" | cut -d' ' -f2 | sort -n | sed -n 2p)
  printf '| %s (HTTP %s, %s bytes) | %.3f s | %.3f s | %.3f s |\n' "$label" "${code% }" "$(wc -c <"$work/answer")" \
    "$wall" "$(echo "($c1 - $c0) / 3" | bc -l)" "$(echo "($s1 - $s0) / 3" | bc -l)"
}

# The time shifts of copy K, as SQL for each database.
shift_sqlite() { echo "substr(strftime('%Y-%m-%d %H:%M:%f', $1, '-$((10 * $2)) days'), 1, length($1))"; }
shift_pg() {
  echo "substr(to_char(CAST($1 AS timestamp) - interval '$((10 * $2)) days', 'YYYY-MM-DD HH24:MI:SS.MS'), 1, length($1))"
}
# copy_sql K SHIFT-FUNCTION: the statements that add copy K.
copy_sql() {
  local k=$1 shift=$2
  cat <<EOF
INSERT INTO tests (id, folder_id, test_key, station, serial, verdict, over_value, tested_at, tested_hour, tested_utc,
  utc_exact, duration_s, aborted_in, abort_reason, version, report_line, csv_source, rest_l, rest_r)
SELECT id + $k * $max_id, folder_id, test_key || ' ~$k', station, CASE WHEN serial = '' THEN '' ELSE serial || '.$k' END,
  verdict, over_value, $($shift tested_at "$k"), substr($($shift tested_at "$k"), 1, 13), $($shift tested_utc "$k"),
  utc_exact, duration_s, aborted_in, abort_reason, version, report_line, csv_source, rest_l, rest_r
FROM tests WHERE id <= $max_id;
INSERT INTO test_results (test_id, column_no, item, result)
SELECT test_id + $k * $max_id, column_no, item, result FROM test_results WHERE test_id <= $max_id;
EOF
}

# drop_later DROP-TRIGGER-OF-TESTS [DROP-TRIGGER-OF-RESULTS]: the statements
# that take away what versions after 2 added besides the column and indexes
# dropped with them (the hour counts, their triggers, three partial indexes).
drop_later() {
  local t
  for t in tests_mark_inserted tests_mark_updated tests_mark_deleted; do printf "$1 " "$t"; done
  for t in results_mark_inserted results_mark_updated results_mark_deleted; do printf "${2:-$1} " "$t"; done
  echo "DROP TABLE test_hours; DROP TABLE test_hour_rest; DROP TABLE test_hour_failures; DROP TABLE dirty_hours;" \
    "DROP INDEX tests_near_dead_zone; DROP INDEX tests_of_retested_units; DROP INDEX tests_failed;" \
    "ALTER TABLE tests DROP COLUMN unit_retested;"
}

cp "$program" "$work/station-results"
program=$work/station-results

psql_on() { psql -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U postgres "$@"; }
url="postgresql:///results?host=$work&port=$port&user=postgres"
db=$work/results.db
if [[ -n ${REUSE:-} ]]; then
  scratch_postgres_start "$work" "$port"
  echo "| step | wall | cpu (program) | cpu (PostgreSQL server) |"
  echo "|---|---|---|---|"
else
# The line of BASE tests, ingested once into each database.
bash "$here/../tests/make_line.sh" "$sim" "$work/made" >/dev/null
python3 "$here/make_folders.py" "$work/made/st1/202612150900.jsonl" "$work/line" "$base" 4
folders=("$work"/line/st*)
echo "Database: $base ingested tests and $copies shifted copies of them ($((base * (copies + 1))) tests)"
echo
echo "| step | wall | cpu (program) | cpu (PostgreSQL server) |"
echo "|---|---|---|---|"

scratch_postgres_init "$work"
scratch_postgres_start "$work" "$port"
psql_on -d postgres -c "CREATE DATABASE results" >/dev/null

time_of "SQLite: ingest of the $base tests" "$program" --db "$db" ingest "${folders[@]}"
time_of "PostgreSQL: ingest of the $base tests" "$program" --db "$url" ingest "${folders[@]}"

# Back to version 2, then the copies. The records the ingest packed are
# set aside and a version-2 table of record lines (empty) takes their place:
# migrating them would pack them a second time, and no record would read.
# They come back once the program has migrated the database.
records_aside="ALTER TABLE test_records RENAME TO packed_records;
CREATE TABLE test_records (test_id BIGINT PRIMARY KEY REFERENCES tests (id) ON DELETE CASCADE, record TEXT NOT NULL);"
records_back="BEGIN; DROP TABLE test_records; ALTER TABLE packed_records RENAME TO test_records; COMMIT;"
max_id=$(sqlite3 "$db" "SELECT MAX(id) FROM tests")
{
  echo "BEGIN;"
  echo "$(drop_later "DROP TRIGGER %s;")"
  echo "DROP INDEX tests_by_station; DROP INDEX tests_by_instant; CREATE INDEX tests_by_time ON tests (tested_utc); ALTER TABLE tests DROP COLUMN unit_place;"
  echo "$records_aside"
  echo "UPDATE meta SET value = '2' WHERE name = 'schema';"
  for k in $(seq 1 "$copies"); do copy_sql "$k" shift_sqlite; done
  echo "COMMIT;"
} >"$work/copy-sqlite.sql"
time_of "SQLite: copies in SQL" sqlite3 "$db" ".read $work/copy-sqlite.sql"
max_id=$(psql_on -d results -tA -c "SELECT MAX(id) FROM tests")
{
  echo "BEGIN;"
  echo "$(drop_later "DROP TRIGGER %s ON tests;" "DROP TRIGGER %s ON test_results;")"
  echo "DROP INDEX tests_by_station; DROP INDEX tests_by_instant; CREATE INDEX tests_by_time ON tests (tested_utc); ALTER TABLE tests DROP COLUMN unit_place;"
  echo "$records_aside"
  echo "UPDATE meta SET value = '2' WHERE name = 'schema';"
  for k in $(seq 1 "$copies"); do copy_sql "$k" shift_pg; done
  echo "COMMIT;"
  echo "VACUUM ANALYZE;"
} >"$work/copy-pg.sql"
time_of "PostgreSQL: copies in SQL" psql -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$port" -U postgres -d results \
  -f "$work/copy-pg.sql"

# The program's first use migrates (numbers every unit's tests).
NOTHING_FOUND_IS_FINE=1 time_of "SQLite: migration to version 3 and later" "$program" --db "$db" unit NO-SUCH-UNIT
NOTHING_FOUND_IS_FINE=1 time_of "PostgreSQL: migration to version 3 and later" "$program" --db "$url" unit NO-SUCH-UNIT
sqlite3 "$db" "$records_back"
psql_on -d results -c "$records_back" >/dev/null
psql_on -d results -c "VACUUM ANALYZE" >/dev/null
sqlite3 "$db" "ANALYZE"
# The ingested tests' records read.
[[ $("$program" --db "$db" failures --since "$(sqlite3 "$db" "SELECT substr(MIN(tested_at), 1, 10) FROM tests WHERE id <= $max_id")") == *"Failures by item"* ]] ||
  { echo "the ingested tests' records do not read"; exit 1; }
echo "| SQLite file | $(du -m "$db" | cut -f1) MB | | |"
echo "| PostgreSQL database | $(psql_on -d results -tA -c "SELECT pg_database_size('results') / 1000000") MB | | |"
# Every unit has exactly one first test.
check="SELECT COUNT(DISTINCT serial) = SUM(CASE WHEN unit_place = 1 THEN 1 ELSE 0 END) FROM tests WHERE serial <> ''"
[[ $(sqlite3 "$db" "$check") == 1 && $(psql_on -d results -tA -c "$check") == t ]] ||
  { echo "the migrated databases' places are wrong"; exit 1; }
fi

# A moment just after the line's newest test, a unit tested on the line
# twice, and a day of the line.
newest=$(sqlite3 "$db" "SELECT substr(MAX(tested_at), 1, 16) FROM tests")
at=$(date -u -d "$newest UTC + 2 minutes" '+%Y-%m-%d %H:%M')
serial=$(sqlite3 "$db" "SELECT serial FROM tests WHERE serial <> '' GROUP BY serial HAVING COUNT(*) > 1 LIMIT 1")
day=${at:0:10}
at_q=${at/ /%20}
station=LINE1-ST1

for target in "SQLite|$db" "PostgreSQL|$url"; do
  name=${target%%|*}
  d=${target#*|}
  time_of "$name: summary" "$program" --db "$d" summary
  time_of "$name: summary --since $day (a day)" "$program" --db "$d" summary --since "$day"
  time_of "$name: summary --station $station" "$program" --db "$d" summary --station "$station"
  time_of "$name: dashboard" "$program" --db "$d" dashboard "$work/page.html" --chartjs "$chartjs"
  time_of "$name: stations --at \"$at\"" "$program" --db "$d" stations --at "$at"
  time_of "$name: alarms --at \"$at\"" "$program" --db "$d" alarms --at "$at"
  time_of "$name: unit $serial" "$program" --db "$d" unit "$serial"

  api_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$program" --db "$d" serve --listen "127.0.0.1:$api_port" >"$work/serve.log" 2>&1 &
  serve_pid=$!
  for _ in $(seq 1 100); do curl -fs -o /dev/null "http://127.0.0.1:$api_port/api/units/$serial" && break; sleep 0.2; done
  sleep 3  # the board's own first computation (as of now: after the line's tests, nothing to read)
  time_api "$name: /api/stations?at=$at" "/api/stations?at=$at_q"
  time_api "$name: /api/alarms?at=$at" "/api/alarms?at=$at_q"
  time_api "$name: /api/units/$serial" "/api/units/$serial"
  time_api "$name: /api/summary" "/api/summary"
  time_api "$name: /api/summary?since=$day" "/api/summary?since=$day"
  time_api "$name: /api/summary?since=$day&station=$station" "/api/summary?since=$day&station=$station"
  kill "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  serve_pid=
done
