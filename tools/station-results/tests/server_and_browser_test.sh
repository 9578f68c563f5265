#!/usr/bin/env bash
# station-results against the real parts: a throw-away PostgreSQL cluster
# (Debian's postgresql, on a Unix socket, run as the postgres user) for the
# database tests and the command line, then the dashboard made from it opened
# in headless Chromium, which must show its three charts without a single
# error. The screenshot goes to BUILD/station-results-dashboard.png (and to
# docs/images/dashboard.png with STATION_RESULTS_UPDATE_SCREENSHOT=1). Then
# the line board: its commands on the server, its live page in Chromium on
# SQLite and on the server, restarted under it (docs/images/line-board.png).
# Last the control charts, capability and failures by item on both pages
# and their API (spc_page_test.sh; docs/images/spc-dashboard.png).
# Usage: server_and_browser_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: server_and_browser_test.sh BUILD_DIR}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
program=$build/tools/station-results/station-results
tests=$build/tools/station-results/tests/station_results_tests
sim=$build/station-sim
pgbin=/usr/lib/postgresql/15/bin
for f in "$program" "$tests" "$sim" "$pgbin/initdb" "$pgbin/pg_ctl"; do
  [[ -x $f ]] || { echo "missing $f (build first; postgresql installed?)"; exit 1; }
done

# The cluster lives in a short folder outside /root so that the server's user
# can reach it and the socket path stays under 108 bytes.
cluster=$(mktemp -d /tmp/results-pg.XXXXXX)
browser_profile=$(mktemp -d /tmp/results-chromium.XXXXXX)
as_server=()
if ((EUID == 0)); then
  chown postgres: "$cluster"
  as_server=(runuser -u postgres --)
fi
port=5439
stop() {
  "${as_server[@]}" "$pgbin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1
  rm -rf "$cluster" "$browser_profile"
}
trap stop EXIT

failed=0
check() { # NAME COMMAND...
  local name=$1 started=$SECONDS
  shift
  if "$@"; then
    echo "--- $name: passed ($((SECONDS - started)) s)"
  else
    echo "--- $name: FAILED ($((SECONDS - started)) s)"
    failed=1
  fi
}

"${as_server[@]}" "$pgbin/initdb" -D "$cluster/data" -A trust --no-sync -U postgres -E UTF8 --locale=C.UTF-8 >"$cluster/initdb.log" 2>&1 ||
  { cat "$cluster/initdb.log"; exit 1; }
"${as_server[@]}" "$pgbin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w \
  -o "-k $cluster -p $port -c listen_addresses='' -c fsync=off" start >/dev/null ||
  { cat "$cluster/server.log"; exit 1; }
psql_on() { psql -X -q -h "$cluster" -p "$port" -U postgres "$@"; }
psql_on -d postgres -c "CREATE DATABASE results_unit" -c "CREATE DATABASE results_cli" \
  -c "CREATE DATABASE results_board" -c "CREATE DATABASE results_board_watch" -c "CREATE DATABASE results_page" \
  -c "CREATE DATABASE results_spc_page" || exit 1
url() { echo "postgresql:///$1?host=$cluster&port=$port&user=postgres"; }

# The two stations' folders from station-sim sessions, made once for both.
bash "$here/make_line.sh" "$sim" "$cluster/line" || exit 1
export STATION_RESULTS_LINE=$cluster/line

check "database tests on PostgreSQL" env STATION_RESULTS_TEST_DB="$(url results_unit)" \
  "$tests" --gtest_filter='LineTest.*:DatabaseTest.*:BoardTest.*' --gtest_brief=1
check "command line on PostgreSQL" bash "$here/cli_test.sh" "$program" "$sim" "$(url results_cli)"

rows() {
  local got
  # (The command line's test adds a station of its own at the end.)
  got=$(psql_on -d results_cli -tA -c "SELECT station, COUNT(*), COUNT(record_source), COUNT(*) FILTER (WHERE verdict = 'FAIL'),
                                                 COUNT(*) FILTER (WHERE verdict = 'ABORTED'), MAX(tested_at)
                                          FROM tests WHERE station LIKE 'LINE1-%' GROUP BY station ORDER BY station")
  [[ $got == $'LINE1-ST1|1005|8|3|1|2026-12-15 10:45\nLINE1-ST2|8|6|3|0|2026-12-15 11:20:07.120' ]] ||
    { echo "rows per station: $got"; return 1; }
  got=$(psql_on -d results_cli -tA -c "SELECT t.serial, t.over_value, string_agg(r.item, ' ' ORDER BY r.column_no)
                                          FROM tests t JOIN test_results r ON r.test_id = t.id
                                          WHERE r.result = 'FAIL' AND t.verdict = 'FAIL' AND t.station LIKE 'LINE1-%'
                                          GROUP BY t.id ORDER BY t.station, t.tested_at")
  [[ $got == $'A00002|998|Vibration\nA00004|0|Audio LED\nA00004|*|LED\nB00002|2|LT\n|1|Audio\nB00004|3|DUP LT L3DVR' ]] ||
    { echo "failed items: $got"; return 1; }
}
check "rows on the server" rows

# dashboard NAME DB [OPTIONS...]: the page of NAME made from DB must show its
# charts without an error.
dashboard() {
  local name=$1 db=$2
  shift 2
  local page=$build/$name.html
  local checked=$build/$name-checked.html
  local shot=$build/$name.png
  "$program" --db "$db" dashboard "$page" "$@" >/dev/null || return 1
  # The same page with a first script that records every error and every
  # console.error, and writes what it saw into the page once it has loaded.
  local probe='<script>
window.pageErrors = [];
addEventListener("error", (e) => pageErrors.push("error: " + e.message));
addEventListener("unhandledrejection", (e) => pageErrors.push("rejection: " + e.reason));
const consoleError = console.error;
console.error = (...a) => { pageErrors.push("console.error: " + a.join(" ")); consoleError.apply(console, a); };
addEventListener("load", () => {
  const m = document.createElement("pre");
  m.id = "page-check";
  m.hidden = true;
  // (The control chart views draw their own: spc_page_test.sh.)
  m.textContent = "charts=" + (window.Chart ? Object.values(Chart.instances).filter((c) => !c.canvas.closest(".spc-views")).length : 0) +
    " errors=" + pageErrors.length + (pageErrors.length ? "\n" + pageErrors.join("\n") : "");
  document.body.appendChild(m);
});
</script>'
  PROBE=$probe awk '{ print } /<head>/ && !done { print ENVIRON["PROBE"]; done = 1 }' "$page" >"$checked"
  rm -f "$shot"
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --user-data-dir="$browser_profile" \
    --window-size=1280,1000 --screenshot="$shot" --dump-dom "file://$checked" >"$build/$name-dom.html" \
    2>"$build/$name-chromium.log"
  local result
  result=$(sed -n '/<pre id="page-check"/,/<\/pre>/p' "$build/$name-dom.html")
  echo "page: ${result:-no report from the page}"
  [[ $result == *"charts=3 errors=0"* ]] || return 1
  [[ -s $shot ]] || { echo "no screenshot"; return 1; }
  if [[ $name == station-results-dashboard && ${STATION_RESULTS_UPDATE_SCREENSHOT:-} == 1 ]]; then
    cp "$shot" "$root/docs/images/dashboard.png"
  fi
}
# The morning of the 15th: the line as its lead sees it that day.
check "dashboard in Chromium" dashboard station-results-dashboard "$(url results_cli)" --since 2026-12-15

# A server that lets the user have one connection: the dashboard reads
# the summary and the failures on it too (it reads them on connections of
# their own when it can), and the page is the same.
one_connection() {
  psql_on -d postgres -c "DROP ROLE IF EXISTS results_one" -c "CREATE ROLE results_one LOGIN CONNECTION LIMIT 1" &&
    psql_on -d results_cli -c "GRANT SELECT ON ALL TABLES IN SCHEMA public TO results_one" || return 1
  local one="postgresql:///results_cli?host=$cluster&port=$port&user=results_one"
  "$program" --db "$one" dashboard "$cluster/one.html" --since 2026-12-15 >/dev/null || return 1
  "$program" --db "$(url results_cli)" dashboard "$cluster/all.html" --since 2026-12-15 >/dev/null || return 1
  cmp <(sed 's/made [0-9-]* [0-9:]*//' "$cluster/one.html") <(sed 's/made [0-9-]* [0-9:]*//' "$cluster/all.html") ||
    { echo "the page made on one connection differs"; return 1; }
}
check "dashboard on one connection" one_connection

# unit_view PAGE SCREENSHOT SERIAL...: each serial on the page opens its
# unit view, with its history and both sticks drawn (browser/unit_view_test.js).
unit_view() {
  [[ -d $here/browser/node_modules/puppeteer-core ]] ||
    { echo "puppeteer-core is not installed (run tools/install-deps.sh)"; return 1; }
  timeout 300 node "$here/browser/unit_view_test.js" "$@"
}
# The units near the dead zone: one failed a stick window, one passed.
check "unit view on the dashboard" unit_view "$build/station-results-dashboard.html" \
  "$build/station-results-unit-view.png" B00004 A00005
if [[ ${STATION_RESULTS_UPDATE_SCREENSHOT:-} == 1 && -s $build/station-results-unit-view.png ]]; then
  cp "$build/station-results-unit-view.png" "$root/docs/images/unit-view.png"
fi

# Names that try to break out of the page's data (a station's folder named
# like the start of a comment and a script, serials with markup and line
# separators, a unit near the dead zone whose serial is markup and quotes),
# over a night without tests (idle hours), counted per hour and per day.
hostile() {
  local folder=$cluster/hostile/'<!--<script'
  mkdir -p "$folder" && cp "$here/fixtures/st2/202612141700.csv" "$folder/" || return 1
  local passes
  passes=$(printf 'PASS,%.0s' {1..20})
  printf '</script><script>alert(1)</script>,1,12141600,%sFAIL,\r\n' "$passes" >>"$folder/202612141700.csv"
  printf 'A&B\xe2\x80\xa8C>D,2,12141610,%sPASS,\r\n' "$passes" >>"$folder/202612141700.csv"
  # B00004's record (its right stick near the dead zone) under that serial.
  local records=$cluster/hostile/records serial='<img src=x onerror=alert(1)>"'"'"
  mkdir -p "$records"
  python3 - "$cluster/line/st2/Tarvotestreport.jsonl" "$records/Tarvotestreport.jsonl" "$serial" <<'EOF' || return 1
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r.get("serial") == "B00004":
        r["serial"] = sys.argv[3]
        r["report_line"] = sys.argv[3] + r["report_line"][r["report_line"].index(","):]
        open(sys.argv[2], "w", encoding="utf-8").write(json.dumps(r) + "\n")
EOF
  "$program" --db "$cluster/hostile.db" ingest "$folder" "$cluster/line/st1" "$records" >/dev/null 2>&1 || return 1
  dashboard station-results-hostile "$cluster/hostile.db" || return 1
  grep -qF '&lt;!--&lt;script' "$build/station-results-hostile.html" || { echo "station name not in the page"; return 1; }
  unit_view "$build/station-results-hostile.html" "" "$serial" || return 1
  dashboard station-results-hostile-days "$cluster/hostile.db" --bin day
}
check "dashboard with hostile names in Chromium" hostile


# The line board: its commands on the server, and the live page in Chromium
# on SQLite and on the server (restarted under it).
check "line board commands on PostgreSQL" bash "$here/board_cli_test.sh" "$program" "$(url results_board)" \
  "$(url results_board_watch)"
page_shot=$build/station-results-line-board.png
check "line page on SQLite" bash "$here/board_page_test.sh" "$build" "" "$page_shot"
restart="${as_server[*]} $pgbin/pg_ctl -D $cluster/data -m fast -w restart"
check "line page on PostgreSQL, the server restarted" env BOARD_RESTART_DB="$restart" \
  bash "$here/board_page_test.sh" "$build" "$(url results_page)" "$build/station-results-line-board-pg.png"
if [[ ${STATION_RESULTS_UPDATE_SCREENSHOT:-} == 1 && -s $page_shot ]]; then
  cp "$page_shot" "$root/docs/images/line-board.png"
fi

# The control charts, capability and failures by item on the dashboard and
# the live page, and their API, on SQLite and on the server.
check "control chart views on SQLite" bash "$here/spc_page_test.sh" "$build"
check "control chart views on PostgreSQL" bash "$here/spc_page_test.sh" "$build" "$(url results_spc_page)"

exit "$failed"
