#!/usr/bin/env bash
# The line board's commands as a line runs them: `stations` and `alarms`
# replaying moments of the made-up shift of make_shift.sh, their wrong calls,
# then `watch` on live folders (a folder that is missing at the start and
# one that vanishes and returns, a second `watch` on the same folders and
# database, --on-alarm, SIGTERM).
# Usage: board_cli_test.sh PROGRAM [DB WATCH_DB]   (two empty databases'
# postgresql:// URLs; without them SQLite files in a fresh folder). The
# watched folders get a database of their own: their tests are of today, and
# the shift's could be too.
# Waits for the watchers are bounded (30 s) and are not timings.
set -uo pipefail
program=$(realpath "$1")
target=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/station-results-board.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
[[ -n $target ]] || target=$work/results.db
watch_db=${3:-$work/watch.db}

# shellcheck source=cli_helpers.sh
source "$here/cli_helpers.sh"
# wait_for NAME COMMAND...: until COMMAND succeeds, at most 30 s.
wait_for() {
  local name=$1
  shift
  for ((i = 0; i < 150; i++)); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$name: not seen within 30 s"
  return 1
}

# ---- stations and alarms on the made-up shift ----
bash "$here/make_shift.sh" shift || exit 1
"$program" --db "$target" ingest shift/* >/dev/null || fail "ingest of the shift"

# Each board command's help: its usage on standard output, status 0.
for command in stations alarms watch serve; do
  run "$command --help" 0 "$command" --help
  has "$command --help" "$out" "Usage:" "--config"
  run "$command -h after an option" 0 "$command" --json -h
done
run "alarms at 09:10" 0 alarms --at "2026-12-15 09:10"
has "alarms at 09:10" "$out" "Alarms at 2026-12-15 09:10:00 (station local time): 3" \
  "idle      since 2026-12-15 09:02:00  ST-IDLE: no test for 18 minutes (last test 08:52, unit I27, PASS)" \
  "failures  since 2026-12-15 09:04:00  ST-FAIL: 5 failed tests in a row (LED in every one); last F35 at 09:08" \
  "yield     since 2026-12-15 08:58:00  ST-DRIFT: first-pass yield 50.0 % over its last 20 units (10 passed), the line's 75.4 %"
hasnt "alarms at 09:10" "$out" "ST-QUIET"
hasnt "alarms at 09:10" "$out" "ST-LATE"

run "alarms as JSON" 0 alarms --at "2026-12-15T09:10" --json
has "alarms as JSON" "$out" '"at": "2026-12-15 09:10:00"' '"kind": "failures"' '"station": "ST-FAIL"' \
  '"since": "2026-12-15 09:04:00"' '"text": "ST-IDLE: no test for 18 minutes'

printf 'break = 10:00-10:15\nidle-minutes = 10\n' >line.conf
run "alarms in the break" 0 alarms --at "2026-12-15 10:08" --config line.conf
has "alarms in the break" "$out" "Alarms at 2026-12-15 10:08:00 (station local time): 1" "ST-FAIL: 5 failed tests"
run "alarms in the break, the setting overridden" 0 alarms --at "2026-12-15 10:08" --config line.conf --failure-run 6
has "alarms in the break, the setting overridden" "$out" "(station local time): none"

run "stations" 0 stations --at "2026-12-15 09:10"
has "stations" "$out" "Line: 106 tests, 106 units; first-pass yield 84.0 % (89 of 106)" \
  "ST-IDLE       idle         2026-12-15 08:52         I27" "ST-LATE       not started" "5 (LED)"
run "stations as JSON" 0 stations --at "2026-12-15 09:10" --json
has "stations as JSON" "$out" '"state": "not started"' '"consecutive_failures": 5' '"minutes_since_last": 18.0' \
  '"first_pass_yield_today": 84.0'

# For scripts: the same answers as CSV (docs/results-json.md).
stations_columns=at,station,state,last_serial,last_verdict,last_tested_at,minutes_since_last,idle_minutes
stations_columns+=,tests_last_hour,units_last_hour,rolling_units,rolling_passed,rolling_yield
stations_columns+=,consecutive_failures,failure_items,tests_today,units_today
run "stations as CSV" 0 stations --at "2026-12-15 09:10" --csv
csv_is "stations as CSV" "$stations_columns" \
  "[r['station'] for r in rows] == ['ST-DRIFT', 'ST-FAIL', 'ST-IDLE', 'ST-LATE', 'ST-QUIET'] and
   all(r['at'] == '2026-12-15 09:10:00' for r in rows) and
   [(r['state'], r['last_serial'], r['minutes_since_last']) for r in rows if r['station'] == 'ST-IDLE'] ==
     [('idle', 'I27', '18.0')] and
   [(r['consecutive_failures'], r['failure_items']) for r in rows if r['station'] == 'ST-FAIL'] == [('5', 'LED')] and
   [(r['state'], r['tests_today']) for r in rows if r['station'] == 'ST-LATE'] == [('not started', '0')] and
   [float(r['rolling_yield']) for r in rows if r['station'] == 'ST-DRIFT'] == [0.5]"
run "alarms as CSV" 0 alarms --at "2026-12-15 09:10" --csv
csv_is "alarms as CSV" "at,station,kind,since,text" \
  "[(r['station'], r['kind'], r['since']) for r in rows] == [('ST-DRIFT', 'yield', '2026-12-15 08:58:00'),
     ('ST-FAIL', 'failures', '2026-12-15 09:04:00'), ('ST-IDLE', 'idle', '2026-12-15 09:02:00')] and
   rows[2]['text'].startswith('ST-IDLE: no test for 18 minutes')"
run "no alarms as CSV" 0 alarms --at "2026-12-15 07:00" --csv
csv_is "no alarms as CSV" "at,station,kind,since,text" "rows == []"

# A station named to break a CSV file or run a formula in a spreadsheet:
# quoted, and written with a ' in front.
hostile='=HYPERLINK("x"),1'$'\n''2'
mkdir evil && cp -a shift/ST-FAIL "evil/$hostile"
"$program" --db "$work/evil.db" ingest "evil/$hostile" >/dev/null || fail "ingest of a hostile name"
export HOSTILE=$hostile
shift_target=$target
target=$work/evil.db
run "stations of a hostile name as CSV" 0 stations --at "2026-12-15 09:10" --csv
csv_is "stations of a hostile name as CSV" "$stations_columns" \
  "[r['station'] for r in rows] == [\"'\" + os.environ['HOSTILE']]"
run "alarms of a hostile name as CSV" 0 alarms --at "2026-12-15 09:10" --csv
csv_is "alarms of a hostile name as CSV" "at,station,kind,since,text" \
  "[r['station'] for r in rows] == [\"'\" + os.environ['HOSTILE']] and rows[0]['text'].startswith(\"'\" + os.environ['HOSTILE'] + ': 5 failed')"
target=$shift_target

# Wrong calls: status 2, the reason, nothing else done.
run "bad --at" 2 alarms --at yesterday
has "bad --at" "$err" "--at 'yesterday' is not YYYY-MM-DD [HH:MM[:SS]]"
run "bad break" 2 stations --break 10:00
has "bad break" "$err" "break '10:00' is not HH:MM-HH:MM"
run "bad setting value" 2 alarms --idle-minutes 0
has "bad setting value" "$err" "idle-minutes '0' is not a whole number of at least 1"
printf 'idle-minutes = 5\nbreak 10:00-10:15\n' >bad.conf
run "settings file with a bad line" 2 alarms --config bad.conf
has "settings file with a bad line" "$err" "bad.conf:2: not NAME = VALUE"
for conf in none.conf shift; do # (a file that is not there, a folder)
  run "settings file $conf" 3 alarms --config $conf
  has "settings file $conf" "$err" "error: Cannot read file \"$conf\": "
done
run "argument to alarms" 2 alarms now
run "watch without folders" 2 watch --interval 1
has "watch without folders" "$err" "watch needs at least one FOLDER"
run "bad interval" 2 watch shift/ST-IDLE --interval 0
run "bad listen" 2 serve --listen 8080
has "bad listen" "$err" "--listen '8080' is not HOST:PORT"
run "JSON and CSV at once" 2 stations --json --csv
has "JSON and CSV at once" "$err" "--json excludes --csv"
run "CSV of watch" 2 watch shift/ST-IDLE --csv
has "CSV of watch" "$err" "unknown option --csv for watch"
if [[ $target != postgres* ]]; then
  "$program" --db "$work/none.db" alarms >/dev/null 2>"$work/err"
  (($? == 3)) || fail "alarms without a database: not status 3 (a database error)"
  [[ ! -e $work/none.db ]] || fail "alarms made a database"
fi

# ---- watch ----
target=$watch_db
# Live folders at this computer's clock: the report archive of today, lines
# a few minutes old.
stamp=$(date +%Y%m%d%H%M)
line() { # SERIAL MINUTES_AGO PASS|FAIL
  local cells="" i
  for ((i = 1; i <= 21; i++)); do
    if [[ $3 == FAIL && $i == 21 ]]; then cells+="FAIL,"; else cells+="PASS,"; fi
  done
  printf '%s,1,%s,%s\r\n' "$1" "$(date -d "-$2 min" +%m%d%H%M)" "$cells"
}
# The station's name comes from its folder: any text, never run.
a='w/ST-A;$(touch INJECTED)'
mkdir -p "$a" w/other
{ line WA1 6 PASS; line WA2 5 PASS; } >"$a/$stamp.csv"
: >alarms.jsonl
"$program" --db "$target" watch "$a" w/B --interval 1 --failure-run 3 \
  --on-alarm "cat >> '$work/alarms.jsonl'" >watch1.log 2>watch1.err &
watch1=$!
pids+=("$watch1")
unit_has() { "$program" --db "$target" unit "$1" 2>/dev/null | grep -qF "$2"; }
wait_for "first ingest" unit_has WA2 "1 test"
wait_for "missing folder warned" grep -qF "w/B: folder not there (unmounted?)" watch1.err

{ line WA3 3 FAIL; line WA4 2 FAIL; line WA5 1 FAIL; } >>"$a/$stamp.csv"
wait_for "appended lines" unit_has WA5 "1 test"
wait_for "--on-alarm ran" grep -qF '"kind":"failures"' alarms.jsonl
has "--on-alarm input" "$(cat alarms.jsonl)" '"station":"ST-A;$(touch INJECTED)"' '"text":"ST-A;$(touch INJECTED): 3 failed tests in a row'
[[ ! -e INJECTED && ! -e w/INJECTED ]] || fail "a station's name was run as a command"

mkdir w/B && line WB1 2 PASS >"w/B/$stamp.csv"
wait_for "folder that turned up" unit_has WB1 "1 test"
has "folder back" "$(cat watch1.log)" "w/B: folder is back"
mv w/B w/B.away
warned_twice() { (($(grep -c 'w/B: folder not there' watch1.err) >= 2)); }
wait_for "vanished folder warned again" warned_twice
line WB2 1 PASS >>"w/B.away/$stamp.csv"
mv w/B.away w/B
wait_for "folder back with a new line" unit_has WB2 "1 test"

# A second watch on the same folders and database: no test twice.
"$program" --db "$target" watch "$a" w/B --interval 1 >watch2.log 2>watch2.err &
watch2=$!
pids+=("$watch2")
for n in 1 2 3 4 5; do line "WC$n" 0 PASS >>"$a/$stamp.csv"; line "WD$n" 0 PASS >>"w/B/$stamp.csv"; sleep 0.1; done
wait_for "both watchers" unit_has WD5 "1 test"
sleep 2.5  # both have looked at every folder again
for s in WA1 WA5 WB1 WB2 WC1 WC5 WD1 WD5; do
  unit_has "$s" "1 test at 1 station" || fail "$s is not stored exactly once: $("$program" --db "$target" unit "$s" 2>&1)"
done
(($(grep -c '"kind":"failures"' alarms.jsonl) == 1)) || fail "the alarm was announced more than once: $(cat alarms.jsonl)"

# SIGTERM and SIGINT stop them cleanly.
kill -TERM "$watch1"
kill -INT "$watch2"
wait "$watch1"
s1=$?
wait "$watch2"
s2=$?
((s1 == 0 && s2 == 0)) || fail "watch stopped with status $s1 and $s2"
has "watch stopped" "$(cat watch1.log)" "stopped"
has "watch 2 stopped" "$(cat watch2.log)" "stopped"
pids=()

finish "station-results line board commands: all checks passed${2:+ on $2}"
