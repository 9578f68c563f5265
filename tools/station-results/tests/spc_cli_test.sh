#!/usr/bin/env bash
# spc, drift, failures and limits as a user runs them, on the two made-up
# stations of spc_sessions/make_spc_line.sh ($STATION_RESULTS_SPC_LINE, made
# by ctest before): their wrong calls, text and --json, and that they change
# nothing in the database.
# Usage: spc_cli_test.sh PROGRAM
set -uo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
line=${STATION_RESULTS_SPC_LINE:?the folders of make_spc_line.sh}
work=$(mktemp -d /tmp/station-results-spc-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# run NAME EXPECTED_STATUS ARGS...: output in $out and $err.
run() {
  local name=$1 expected=$2
  shift 2
  "$program" --db "$work/results.db" "$@" >"$work/out" 2>"$work/err"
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
json() { # NAME PYTHON-EXPRESSION over j (the output's JSON) that must be true
  python3 -c "import json,sys; j=json.load(open('$work/out')); sys.exit(0 if ($2) else 1)" ||
    fail "$1: not true: $2"
}

# Wrong calls: status 2 and the reason, before any database is opened.
run "bad baseline" 2 spc --baseline 2026-12-16
has "bad baseline" "$err" "--baseline '2026-12-16' is not FROM..TO"
run "baseline backwards" 2 spc --baseline "2026-12-16 09:00..2026-12-16 08:00"
has "baseline backwards" "$err" "ends before it begins"
run "bad per" 2 spc --per week
has "bad per" "$err" "--per 'week' is neither hour nor day"
run "bad until" 2 failures --until tomorrow
has "bad until" "$err" "--until 'tomorrow' is not YYYY-MM-DD"
run "limits without file" 2 limits
has "limits without file" "$err" "limits needs one PROPOSED.ini"
run "keep without suggest" 2 limits x.ini --keep 0.9
has "keep without suggest" "$err" "--keep and --k belong to --suggest"
run "bad keep" 2 limits x.ini --suggest --keep 2
has "bad keep" "$err" "--keep '2' is not a number from 0.5 to 1"
run "option of another command" 2 failures --suggest
has "option of another command" "$err" "--suggest does not belong to failures"
run "drift with since" 2 drift --since 2026-12-16
has "drift with since" "$err" "--since"
run "stray argument" 2 spc extra
has "stray argument" "$err" "spc takes no argument 'extra'"
run "help lists them" 0 --help
has "help lists them" "$out" "  spc  " "  limits  " "  failures  " "  drift  "
run "each its own help" 0 help limits
has "each its own help" "$out" "  limits PROPOSED.ini"
run "its help flag" 0 spc --help
has "its help flag" "$out" "  spc [--since DATE]"

# No database yet.
run "no database" 3 spc
has "no database" "$err" "station-results: error:"
[[ ! -e $work/results.db ]] || fail "no database: spc created one"

run "ingest" 0 ingest "$line/steady" "$line/drifting"
before=$(sha256sum results.db)

run "spc" 0 spc
has "spc" "$out" "LINE2-ST1" "LINE2-ST2" "L stick rest offset (largest)" "failure rate per hour" "Capability"
run "spc json" 0 spc --json --station LINE2-ST2 --per day
json "spc json" "j['period']['station'] == 'LINE2-ST2' and all(c['station'] == 'LINE2-ST2' for c in j['charts'])"
json "spc json" "any(c['measure'] == 'rest_L' and c['flags'] and all(f['rules'] for f in c['flags']) for c in j['charts'])"
json "spc json" "j['p_charts'][0]['per'] == 'day' and j['p_charts'][0]['samples'][0]['units'] == 40"
json "spc json" "j['rules']['WE1'].startswith('a point beyond')"
run "spc baseline range" 0 spc --json --baseline "2026-12-16 08:00..2026-12-16 08:05" --since "2026-12-16 08:10"
json "spc baseline range" "all(c['baseline']['points'] == 14 for c in j['charts'] if c['measure'] == 'rest_L')"

run "drift" 0 drift --at "2026-12-16 09:00" --json
json "drift" "{a['station'] for a in j['alarms']} == {'LINE2-ST2'} and all(a['kind'] == 'drift' for a in j['alarms'])"
json "drift" "any(a['measure'] == 'rest_L' and a['serial'] == 'D00040' for a in j['alarms'])"
run "drift early" 0 drift --at "2026-12-16 08:05"
has "drift early" "$out" "Drift alarms at 2026-12-16 08:05: 0"

run "failures" 0 failures
has "failures" "$out" "L_LEFT" "LINE2-ST2       3 units failed, 0 of them passed elsewhere"
run "failures json" 0 failures --json --until "2026-12-16 08:14"
json "failures json" "j['failed_tests'] == 1 and j['items'] == [{'item': 'L_LEFT', 'failures': 1, 'per_station': {'LINE2-ST2': 1}}]"

# limits: the file's errors, then a what-if on records without paths.
run "limits missing file" 3 limits "$work/none.ini"
has "limits missing file" "$err" "cannot read $work/none.ini"
printf '[3DVR]\r\nL_TOP_MIN_Y=25 000\r\n' >bad.ini
run "limits bad value" 3 limits bad.ini
has "limits bad value" "$err" "bad.ini: L_TOP_MIN_Y: '25 000' is not a valid integer value"
printf '[STATION]\r\nNAME=X\r\n' >empty.ini
run "limits nothing set" 3 limits empty.ini
has "limits nothing set" "$err" "sets no [3DVR] window bound and no [TESTTIME] stage time"
run "limits same windows" 0 limits "$here/sessions/padset-st1.ini"
has "limits same windows" "$out" "Finished tests: 80, judged again: 80" "Units that flip: 0"
printf '[3dvr]\r\nl_left_max_x=-24000\r\n' >wider.ini
run "limits" 0 limits wider.ini --json
json "limits" "[(f['serial'], f['station'], f['from'], f['to']) for f in j['flipped']] == [('D00038', 'LINE2-ST2', 'FAIL', 'PASS'), ('D00039', 'LINE2-ST2', 'FAIL', 'PASS')]"
json "limits" "j['flipped'][0]['start'].startswith('2026-12-16T08:13:') and len(j['directions']) == 16"
run "suggest" 0 limits "$here/sessions/padset-st1.ini" --suggest --keep 0.99 --k 2
has "suggest" "$out" "[3DVR]" "L_TOP_MAX_X=8000" "R_RIGHT_BOTTOM_MIN_Y=-32768"

after=$(sha256sum results.db)
[[ $before == "$after" ]] || fail "the commands changed the database"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "all passed"
