#!/usr/bin/env bash
# station-results as a user runs it, on the two stations' folders of
# make_line.sh (station-sim sessions; see line_test.cpp for what they hold):
# ingest (twice), unit, summary, dashboard, and its errors.
# Usage: cli_test.sh PROGRAM STATION_SIM [DB]   (DB: an empty database's
# postgresql:// URL; without it a SQLite file results.db in a fresh folder).
# With $STATION_RESULTS_LINE naming folders make_line.sh made already, they
# are copied instead of made again.
set -uo pipefail
# Windows and hourly bins are read in this computer's zone; the stations of
# the fixtures write +00:00.
export TZ=UTC
program=$(realpath "$1")
sim=${2:?usage: cli_test.sh PROGRAM STATION_SIM [DB]}
target=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/station-results-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
if [[ -n ${STATION_RESULTS_LINE:-} && -d $STATION_RESULTS_LINE/st1 ]]; then
  mkdir line && cp -a "$STATION_RESULTS_LINE/st1" "$STATION_RESULTS_LINE/st2" line/ || exit 1
else
  bash "$here/make_line.sh" "$sim" "$work/line" || exit 1
fi

# shellcheck source=cli_helpers.sh
source "$here/cli_helpers.sh"

# Wrong calls: status 2 and the reason.
run "no command" 2
has "no command" "$err" "no command" "Usage: station-results"
run "unknown command" 2 frob
has "unknown command" "$err" "unknown command 'frob'"
run "bad --since" 2 summary --since 15.12.2026
has "bad --since" "$err" "--since '15.12.2026' is not YYYY-MM-DD"
run "unit without serial" 2 unit
run "ingest without folder" 2 ingest
run "filter on unit" 2 unit A00004 --station X
run "repeated option" 2 summary --station LINE1-ST1 --station LINE1-ST2
has "repeated option" "$err" "--station"
run "JSON and CSV at once" 2 unit A00004 --json --csv
run "table without CSV" 2 summary --table pareto
has "table without CSV" "$err" "--table goes with --csv"
run "unknown bin" 2 summary --bin month
run "window that ends before it starts" 2 summary --since 2026-12-15 --until 2026-12-14
has "window that ends before it starts" "$err" "--until '2026-12-14' is not after --since '2026-12-15'"
run "help of an unknown command" 2 help frob
has "help of an unknown command" "$err" "unknown command 'frob'"

# Help and version: on stdout, status 0; each command has its own help.
run "help" 0 --help
has "help" "$out" "Usage: station-results" "ingest" "unit" "summary" "dashboard" "--db" "--connect-timeout" \
  "Exit status:" "1  nothing found" "2  a wrong call" "3  a data or database error"
run "help command" 0 help
has "help command" "$out" "Usage: station-results" "Exit status:"
for call in "summary --help" "help summary"; do
  # shellcheck disable=SC2086
  run "$call" 0 $call
  has "$call" "$out" "Usage: station-results summary" "--since" "--until" "--station" "--bin" "--json" "--csv" "--table"
done
run "unit --help" 0 unit --help
has "unit --help" "$out" "Usage: station-results unit" "SERIAL" "--json"
run "ingest --help" 0 ingest -h
has "ingest --help" "$out" "FOLDER" "--allow-empty"
run "version" 0 --version
[[ $out == "station-results "[0-9]* ]] || fail "version: '$out'"

# Nothing ingested yet.
if [[ -z $target ]]; then
  run "summary before ingest" 3 summary
  has "summary before ingest" "$err" "no results database 'results.db'"
  [[ ! -e results.db ]] || fail "summary before ingest made results.db"
fi

run "ingest" 0 ingest line/st1 line/st2
has "ingest" "$out" "line/st1 (station LINE1-ST1): 1005 new" "line/st2 (station LINE1-ST2): 8 new" \
  "Tests: 1013 new, 0 completed, 0 already stored; 1 line skipped (see warnings)"
has "ingest warnings" "$err" \
  "warning: $work/line/st1/Tarvotestreport.csv:7: line skipped: not a test line"
(($(wc -l <"$work/err") == 1)) || fail "ingest: more than the one warning: $err"

run "ingest again" 0 ingest line/st1 line/st2
has "ingest again" "$out" "Tests: 0 new, 0 completed, 0 already stored"
[[ -z $err ]] || fail "ingest again warned: $err"

run "ingest a missing folder" 3 ingest line/missing line/st1
has "ingest a missing folder" "$err" 'error: Cannot read folder "line/missing": No such file or directory'
has "ingest a missing folder" "$out" "line/st1 (station LINE1-ST1): 0 new" "1 folder not read"

run "unit" 0 unit A00004
has "unit" "$out" "Unit A00004: 3 tests at 2 stations, newest first"
first=$(sed -n 4p "$work/out")
has "unit newest first" "$first" "2026-12-15 11:00:07.120  LINE1-ST2  PASS"
has "unit" "$out" "FAIL        *" "Audio LED" "$work/line/st1/Tarvotestreport.csv:2"
has "unit margins" "$out" "Stick margins" "LEFT  RIGHT   TOP  BOTTOM  LEFT_TOP" "LINE1-ST2  L      7768   7767"
run "unit across the rollover" 0 unit A00002
has "unit across the rollover" "$out" "Vibration" "$work/line/st1/202612150900.csv:999"
run "aborted unit" 0 unit A00006
has "aborted unit" "$out" "ABORTED" "unplugged in the Button stage"
run "unknown unit" 1 unit NOPE
has "unknown unit" "$out" "No tests of unit 'NOPE' in the results."

run "summary" 0 summary
has "summary" "$out" \
  "Tests:            1013, from 2026-12-14 06:00 to 2026-12-15 11:20:07.120" \
  "Units tested:     1008" \
  "First-pass yield: 99.5 % (1003 of 1008 units passed their first test)" \
  "Retests:          4" \
  "Aborted units:    1 (1 test unplugged mid-test)" \
  "Without a serial: 1 test" \
  "LINE1-ST2      8      6            5           3  60.0 %        2              0" \
  "2026-12-15 10:00      5" \
  "Failures per item (Pareto; 6 failed tests)" \
  "LED               2           33.3 %      66.7 %          2          0" \
  "0-491      8  10" \
  "2949-3440  1   0" \
  "5898-6389  1   0  near the dead zone" \
  "Units near the dead zone: 2" \
  "B00004  R        8000  LINE1-ST2  2026-12-15 09:30:53.120"

run "summary since at a station" 0 summary --since "2026-12-15 09:00" --station LINE1-ST2
has "summary since at a station" "$out" \
  "Line results of station LINE1-ST2 since 2026-12-15 09:00 (station local time)" \
  "First-pass yield: 66.7 % (2 of 3 units passed their first test)"
run "summary of nothing" 1 summary --since 2030-01-01
has "summary of nothing" "$out" "No tests."

run "dashboard" 0 dashboard out.html
has "dashboard" "$out" "Dashboard written to out.html"
page=$(cat out.html 2>/dev/null)
has "dashboard page" "$page" "Chart.js v3.9.1" 'id="yield-chart"' 'id="pareto-chart"' 'id="rest-chart"' \
  '"name":"LINE1-ST1"' "A00005"
if grep -qiE '<(script|link|img)[^>]+(src|href)=' out.html; then
  fail "dashboard: the page loads something from outside"
fi
# The failure rates per hour on a line of a few hours, per day when asked
# (the bin is the summary's; the page is made before the summary is read).
has "dashboard's failure rates" "$page" '"per":"hour"'
run "dashboard by day" 0 dashboard by-day.html --bin day
has "dashboard's failure rates by day" "$(cat by-day.html 2>/dev/null)" '"per":"day"'
# Each station's newest tests charted, as many as asked.
run "dashboard of the newest tests" 0 dashboard newest.html --chart-tests 2
has "dashboard of the newest tests" "$(cat newest.html 2>/dev/null)" '"newest":{"most":2,' \
  "chart each station's newest 2 tests of the period"
run "dashboard of no tests charted" 2 dashboard none.html --chart-tests 0
has "dashboard of no tests charted" "$err" "--chart-tests"
[[ ! -e none.html ]] || fail "dashboard of no tests charted wrote a page"
run "dashboard without Chart.js" 3 dashboard other.html --chartjs "$work/none.js"
has "dashboard without Chart.js" "$err" "Cannot read file \"$work/none.js\": No such file or directory" "libjs-chart.js"
[[ ! -e other.html ]] || fail "dashboard without Chart.js wrote a page"

# For scripts: the same answers as JSON and CSV.
run "unit as JSON" 0 unit A00004 --json
has "unit as JSON" "$out" '"serial": "A00004"' '"tested_at": "2026-12-15 11:00:07.120"' '"over": "*"' '"Audio",'
run "unit as CSV" 0 unit A00004 --csv
[[ $(head -n 1 <<<"$out") == $'serial,tested_at,station,verdict,over,duration_s,rest_l,rest_r,failed,aborted_in,source\r' ]] ||
  fail "unit as CSV: header: $(head -n 1 <<<"$out")"
has "unit as CSV" "$out" "A00004,2026-12-15 10:00:58.120,LINE1-ST1,FAIL,*," ",LED,,$work/line/st1/Tarvotestreport.csv:"
run "unknown unit as JSON" 1 unit NOPE --json
has "unknown unit as JSON" "$out" '"tests": []'
run "summary as JSON" 0 summary --json --since 2026-12-15
has "summary as JSON" "$out" '"since": "2026-12-15"' '"bin": "hour"' '"per_station_bin": [' '"near_dead_zone": ['
run "summary as CSV" 0 summary --csv
has "summary as CSV" "$out" "group,station,bin,tests,units,first_tests,first_pass,yield,retests," \
  "total,,,1013,1008,1008,1003," "station,LINE1-ST2,,8,6,5,3,0.6,2,0,0,1," "bin,,2026-12-15 10:00,5,"
run "Pareto as CSV" 0 summary --csv --table pareto
has "Pareto as CSV" "$out" "item,failures,share_of_failed_tests,cumulative_share,LINE1-ST1,LINE1-ST2" "LT,2,"
if command -v python3 >/dev/null; then
  run "summary as CSV parses" 0 summary --csv --table near
  csv_is "summary as CSV parses" "serial,stick,offset,station,tested_at" \
    "[(r['serial'], r['stick'], r['offset']) for r in rows][:1] == [('B00004', 'R', '8000')]"
  run "unit as CSV parses" 0 unit A00004 --csv
  csv_is "unit as CSV parses" "serial,tested_at,station,verdict,over,duration_s,rest_l,rest_r,failed,aborted_in,source" \
    "len(rows) == 3 and rows[-1]['failed'] == 'Audio LED'"
fi
if command -v python3 >/dev/null; then
  for call in "unit A00004 --json" "summary --json"; do
    # shellcheck disable=SC2086
    run "$call parses" 0 $call
    python3 -c 'import json, sys; json.load(sys.stdin)' <<<"$out" || fail "$call: not JSON"
  done
fi

# An answer that cannot be written is a failure, not a silent success.
if [[ -w /dev/full ]]; then
  full_db=()
  [[ -n $target ]] && full_db=(--db "$target")
  "$program" "${full_db[@]}" summary --json >/dev/full 2>"$work/err"
  status=$?
  ((status == 3)) || fail "answer to a full disk: exit status $status, expected 3"
  grep -qF 'error: Cannot write "standard output": No space left on device' "$work/err" ||
    fail "answer to a full disk: $(cat "$work/err")"
fi

# A window and its bins.
run "summary until" 0 summary --until 2026-12-15
has "summary until" "$out" "Line results of all stations until 2026-12-15 (station local time)" \
  "Tests:            998, from 2026-12-14 06:00 to 2026-12-14 16:30" "Per hour"
run "summary per day" 0 summary --bin day
has "summary per day" "$out" "Per day" "2026-12-14    998" "2026-12-15     15"
run "summary per week" 0 summary --bin week --station LINE1-ST2
has "summary per week" "$out" "Per week (from Monday)" "2026-12-14      8"

# A station name that has no tests says which there are.
run "unknown station" 1 summary --station LINE1-ST3
has "unknown station" "$err" "no station 'LINE1-ST3' in the results; the stations are LINE1-ST1, LINE1-ST2"
[[ -z $out ]] || fail "unknown station: printed $out"
run "dashboard of an unknown station" 1 dashboard wrong.html --station line1-st1
[[ ! -e wrong.html ]] || fail "dashboard of an unknown station wrote a page"

# The page's file errors name the page and leave nothing behind.
run "dashboard into a missing folder" 3 dashboard nowhere/out.html
has "dashboard into a missing folder" "$err" 'error: Cannot write file "nowhere/out.html": No such file or directory'
mkdir locked && chmod 500 locked
if ! touch locked/probe 2>/dev/null; then # (root may write anyway)
  run "dashboard into a read-only folder" 3 dashboard locked/out.html
  has "dashboard into a read-only folder" "$err" 'Cannot write file "locked/out.html": Permission denied'
  [[ -z $(ls -A locked) ]] || fail "dashboard left $(ls -A locked)"
fi
rm -rf locked
[[ -z $(ls -A nowhere 2>/dev/null) && -z $(ls out.html.* 2>/dev/null) ]] || fail "dashboard left a temporary file"

# Folders without station files: a warning naming the likely reason, and
# status 1 unless they are accepted.
mkdir share
run "ingest an empty folder" 1 ingest share
has "ingest an empty folder" "$err" 'warning: no station files in "share"' "is the share mounted?"
has "ingest an empty folder" "$out" "1 folder without station files"
run "ingest an empty folder, accepted" 0 ingest --allow-empty share
[[ -z $err ]] || fail "ingest an empty folder, accepted: warned: $err"
run "ingest the stations' parent" 1 ingest line
has "ingest the stations' parent" "$err" 'no station files in "line"' "(st1, st2): give those"
run "ingest a file" 3 ingest line/st1/padset.ini line/st2
has "ingest a file" "$err" 'error: Cannot read folder "line/st1/padset.ini": it is a file, not a folder'
has "ingest a file" "$out" "line/st2 (station LINE1-ST2)"

# Names and serials with terminal controls are shown escaped in text, and
# in warnings. A folder without records lends its name to its tests.
evil=$'line/EVIL\e[2J\e]0;owned\a'
mkdir "$evil" && cp line/st2/202612141700.csv "$evil/"
printf 'C\e[31mX,1,12141800,%s\r\nbad\e[5mline\r\n' "$(printf 'PASS,%.0s' {1..21})" >>"$evil/202612141700.csv"
run "ingest a name with controls" 0 ingest "$evil"
[[ $out$err != *$'\e'* && $out$err != *$'\a'* ]] || fail "ingest a name with controls: raw controls: $(cat -v <<<"$out$err")"
has "ingest a name with controls" "$out" 'line/EVIL\x1b[2J\x1b]0;owned\x07 (station EVIL\x1b[2J\x1b]0;owned\x07): 3 new'
has "ingest a name with controls" "$err" 'EVIL\x1b[2J\x1b]0;owned\x07/202612141700.csv:5: line skipped'
run "summary of a name with controls" 0 summary
[[ $out != *$'\e'* ]] || fail "summary of a name with controls: raw controls"
has "summary of a name with controls" "$out" 'EVIL\x1b[2J\x1b]0;owned\x07      3'
run "unit with controls" 0 unit $'C\e[31mX'
[[ $out != *$'\e'* ]] || fail "unit with controls: raw controls"
has "unit with controls" "$out" 'Unit C\x1b[31mX: 1 test'
run "unit with controls as JSON" 0 unit $'C\e[31mX' --json
has "unit with controls as JSON" "$out" '"serial": "C\u001b[31mX"'

# A server that accepts the connection and never answers: the connect
# time-out ends the wait with an error.
if [[ -z $target ]] && command -v python3 >/dev/null; then
  python3 -c '
import socket, sys, os
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1] + ".tmp", "w").write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held = []
while True:
    held.append(s.accept()[0])
' "$work/port" &
  silent=$!
  for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
  timeout 120 "$program" --db "postgresql://nobody@127.0.0.1:$(cat "$work/port")/results?sslmode=disable" \
    --connect-timeout 2 summary >"$work/out" 2>"$work/err"
  status=$?
  kill "$silent"
  ((status == 3)) || fail "silent server: exit status $status, expected 3: $(cat "$work/err")"
  grep -qF "cannot connect to the PostgreSQL server" "$work/err" || fail "silent server: $(cat "$work/err")"
fi

finish "station-results command line: all checks passed${target:+ on $target}"
