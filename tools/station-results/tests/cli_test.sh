#!/usr/bin/env bash
# station-results as a user runs it, on the two stations' folders of
# make_line.sh (station-sim sessions; see line_test.cpp for what they hold):
# ingest (twice), unit, summary, dashboard, and its errors.
# Usage: cli_test.sh PROGRAM STATION_SIM [DB]   (DB: an empty database's
# postgresql:// URL; without it a SQLite file results.db in a fresh folder).
# With $STATION_RESULTS_LINE naming folders make_line.sh made already, they
# are copied instead of made again.
set -uo pipefail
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

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run NAME EXPECTED_STATUS ARGS...: runs the program (with --db when given),
# output in $out and $err.
run() {
  local name=$1 expected=$2
  shift 2
  local db=()
  [[ -n $target ]] && db=(--db "$target")
  "$program" "${db[@]}" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  ((status == expected)) || fail "$name: exit status $status, expected $expected; stderr: $err"
}
has() { # NAME TEXT PATTERN...
  local name=$1 text=$2
  shift 2
  for p in "$@"; do
    grep -qF -- "$p" <<<"$text" || fail "$name: no '$p' in:"$'\n'"$text"
  done
}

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

# Nothing ingested yet.
if [[ -z $target ]]; then
  run "summary before ingest" 1 summary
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

run "ingest a missing folder" 1 ingest line/missing line/st1
has "ingest a missing folder" "$err" "error: line/missing:" "no such folder"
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
run "summary of nothing" 0 summary --since 2030-01-01
has "summary of nothing" "$out" "No tests."

run "dashboard" 0 dashboard out.html
has "dashboard" "$out" "Dashboard written to out.html"
page=$(cat out.html 2>/dev/null)
has "dashboard page" "$page" "Chart.js v3.9.1" 'id="yield-chart"' 'id="pareto-chart"' 'id="rest-chart"' \
  '"name":"LINE1-ST1"' "A00005"
if grep -qiE '<(script|link|img)[^>]+(src|href)=' out.html; then
  fail "dashboard: the page loads something from outside"
fi
run "dashboard without Chart.js" 1 dashboard other.html --chartjs "$work/none.js"
has "dashboard without Chart.js" "$err" "cannot read Chart.js from $work/none.js" "libjs-chart.js"
[[ ! -e other.html ]] || fail "dashboard without Chart.js wrote a page"

if ((failures)); then
  echo "$failures checks failed"
  exit 1
fi
echo "station-results command line: all checks passed${target:+ on $target}"
