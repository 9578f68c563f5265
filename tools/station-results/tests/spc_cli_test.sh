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

# The database of these tests, a SQLite file.
target=$work/results.db
# shellcheck source=cli_helpers.sh
source "$here/cli_helpers.sh"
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
run "JSON and CSV at once" 2 failures --json --csv
has "JSON and CSV at once" "$err" "--json excludes --csv"
run "table without CSV" 2 spc --table points
has "table without CSV" "$err" "--table goes with --csv"
run "table of another command" 2 drift --csv --table points
has "table of another command" "$err" "--table 'points' is not one of drift's tables: alarms, stations"
run "table of limits, suggesting" 2 limits x.ini --suggest --csv --table flipped
has "table of limits, suggesting" "$err" "limits --suggest's tables: directions"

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
has "limits missing file" "$err" "error: Cannot read file \"$work/none.ini\": No such file or directory"
run "limits on a folder" 3 limits "$work"
has "limits on a folder" "$err" "error: Cannot read file \"$work\": it is not a file"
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

# For scripts: each table as CSV (docs/results-json.md), the same figures as
# --json.
charts_columns=station,measure,label,unit,points,baseline_points,baseline_from,baseline_to,trial
charts_columns+=,centre,sigma,lcl,ucl,mr_centre,mr_ucl,flagged_points,mr_flags
capability_columns=station,settings,measure,lsl,usl,n,mean,sigma_within,sigma_overall,cp,cpk,pp,ppk
capability_columns+=,cpk_class,ppk_class
run "spc as JSON, to compare" 0 spc --json --per day
cp "$work/out" "$work/spc.json"
run "spc as CSV" 0 spc --csv --per day
csv_is "spc as CSV" "$charts_columns" \
  "(lambda j: len(rows) == len(j['charts']) and
     all((r['station'], r['measure'], int(r['points']), int(r['flagged_points'])) ==
         (c['station'], c['measure'], len(c['points']), len(c['flags'])) for r, c in zip(rows, j['charts'])))(
     json.load(open(work + '/spc.json'))) and
   any(r['station'] == 'LINE2-ST2' and r['measure'] == 'rest_L' and int(r['flagged_points']) > 0 for r in rows)"
run "spc points as CSV" 0 spc --csv --table points --station LINE2-ST2
csv_is "spc points as CSV" "station,measure,serial,tested_at,value,mr,rules,mr_flag" \
  "any(r['measure'] == 'rest_L' and r['serial'] == 'D00040' and r['rules'] for r in rows) and
   {r['mr_flag'] for r in rows} <= {'true', 'false'}"
run "spc p-chart as CSV" 0 spc --csv --table p --per day --station LINE2-ST2
csv_is "spc p-chart as CSV" "station,per,sample,units,failed,p,centre,lcl,ucl,rules" \
  "[(r['station'], r['per'], r['units']) for r in rows][:1] == [('LINE2-ST2', 'day', '40')]"
run "spc capability as CSV" 0 spc --csv --table capability --per day
csv_is "spc capability as CSV" "$capability_columns" \
  "[(r['station'], r['measure'], int(r['n']), r['cpk_class'] or None) for r in rows] ==
   [(c['station'], c['measure'], c['n'], c['cpk_class']) for c in json.load(open(work + '/spc.json'))['capability']]"
run "drift as CSV" 0 drift --at "2026-12-16 09:00" --csv
csv_is "drift as CSV" "at,kind,station,measure,direction,rules,serial,tested_at,since,text" \
  "rows and all(r['at'] == '2026-12-16 09:00' and r['station'] == 'LINE2-ST2' for r in rows) and
   any(r['measure'] == 'rest_L' and r['serial'] == 'D00040' for r in rows)"
run "drift per station as CSV" 0 drift --at "2026-12-16 09:00" --csv --table stations
csv_is "drift per station as CSV" "at,kind,station,since,text" \
  "[(r['kind'], r['station']) for r in rows] == [('drift', 'LINE2-ST2')]"
run "failures as CSV" 0 failures --csv
csv_is "failures as CSV" "item,failures,share_of_failed_tests,cumulative_share,LINE2-ST2" \
  "rows and float(rows[-1]['cumulative_share']) == 1.0 and sum(int(r['failures']) for r in rows) ==
   sum(int(r['LINE2-ST2']) for r in rows)"
run "failures per station as CSV" 0 failures --csv --table stations
csv_is "failures per station as CSV" "station,failed_units,passed_elsewhere" \
  "('LINE2-ST2', '3', '0') in [(r['station'], r['failed_units'], r['passed_elsewhere']) for r in rows]"
run "failed here, passed elsewhere as CSV" 0 failures --csv --table passed
csv_is "failed here, passed elsewhere as CSV" "station,serial,failed_at,passed_station,passed_at" "rows == []"
run "limits as CSV" 0 limits wider.ini --csv
csv_is "limits as CSV" "serial,station,start,from,to,directions" \
  "[(r['serial'], r['station'], r['from'], r['to']) for r in rows] ==
   [('D00038', 'LINE2-ST2', 'FAIL', 'PASS'), ('D00039', 'LINE2-ST2', 'FAIL', 'PASS')]"
run "limits per direction as CSV" 0 limits wider.ini --csv --table directions
csv_is "limits per direction as CSV" "direction,pass_to_fail,fail_to_pass" \
  "len(rows) == 16 and [r['fail_to_pass'] for r in rows if r['direction'] == 'L_LEFT'] == ['2']"
run "limits totals as CSV" 0 limits wider.ini --csv --table totals
csv_is "limits totals as CSV" \
  "tests,judged,not_judged,mismatched,first_tests,first_pass_before,first_pass_after,yield_before,yield_after" \
  "len(rows) == 1 and int(rows[0]['first_pass_after']) == int(rows[0]['first_pass_before']) + 2"
run "suggest as CSV" 0 limits "$here/sessions/padset-st1.ini" --suggest --csv
csv_is "suggest as CSV" "direction,units,mean_reach,sigma,edge" "len(rows) == 16 and all(r['edge'] for r in rows)"

after=$(sha256sum results.db)
[[ $before == "$after" ]] || fail "the commands changed the database"

# A station named to break a CSV file or run a formula in a spreadsheet
# (its records say so): quoted, and written with a ' in front, in the cells
# and in the column failures names after it.
hostile='=HYPERLINK("x"),1'$'\n''2'
export HOSTILE=$hostile
cp -a "$line/drifting" evil
python3 - evil <<'EOF' || fail "renaming the station in its records"
import json, os, pathlib, sys
for f in pathlib.Path(sys.argv[1]).glob("*.jsonl"):
    records = [json.loads(l) for l in f.read_text().splitlines() if l.strip()]
    for r in records:
        r["station"] = os.environ["HOSTILE"]
    f.write_text("".join(json.dumps(r) + "\n" for r in records))
EOF
target=$work/evil.db
run "ingest a hostile name" 0 ingest evil
run "spc of a hostile name as CSV" 0 spc --csv
csv_is "spc of a hostile name as CSV" "$charts_columns" \
  "rows and all(r['station'] == \"'\" + os.environ['HOSTILE'] for r in rows)"
run "failures of a hostile name as CSV" 0 failures --csv
csv_is "failures of a hostile name as CSV" "item,failures,share_of_failed_tests,cumulative_share,'$hostile"
run "drift of a hostile name as CSV" 0 drift --at "2026-12-16 09:00" --csv --table stations
csv_is "drift of a hostile name as CSV" "at,kind,station,since,text" \
  "[r['station'] for r in rows] == [\"'\" + os.environ['HOSTILE']] and
   rows[0]['text'].startswith(\"'\" + os.environ['HOSTILE'])"
run "limits of a hostile name as CSV" 0 limits wider.ini --csv
csv_is "limits of a hostile name as CSV" "serial,station,start,from,to,directions" \
  "len(rows) == 2 and all(r['station'] == \"'\" + os.environ['HOSTILE'] for r in rows)"

finish "station-results analyses: all checks passed"
