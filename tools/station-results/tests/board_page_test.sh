#!/usr/bin/env bash
# The line page in headless Chromium against `serve --watch` on a free
# loopback port (browser/board_page_test.js: new units and an alarm appear
# without a reload, the server under abuse), then SIGTERM must stop the
# server cleanly. With $BOARD_RESTART_DB (a command that restarts the
# database server) the board must answer again after the restart.
# puppeteer-core comes from browser/node_modules (tools/install-deps.sh runs
# `npm ci` there); nothing is downloaded here.
# The unit view (browser/unit_view_checks.js) opens from the page's serials.
# Usage: board_page_test.sh BUILD_DIR [DB] [SCREENSHOT]
set -uo pipefail
build=$(realpath "${1:?usage: board_page_test.sh BUILD_DIR [DB] [SCREENSHOT]}")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cli_helpers.sh
source "$here/cli_helpers.sh"
program=$build/tools/station-results/station-results
sim=$build/station-sim
work=$(mktemp -d /tmp/station-results-page.XXXXXX)
target=${2:-$work/results.db}
shot=${3:-$build/station-results-line-board.png}
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[[ -d $here/browser/node_modules/puppeteer-core ]] ||
  { echo "puppeteer-core is not installed (run tools/install-deps.sh)"; exit 1; }

# The watched folders: LINE1-ST2's (empty until station-sim writes to it)
# and a station whose name is markup (CSV lines of today, the last one's
# serial markup and quotes too).
mkdir -p "$work/w/st2" "$work/w/<img src=x onerror=alert(1)>"
cells=$(printf 'PASS,%.0s' {1..21})
hostile_serial='<img src=x onerror=alert(2)>"'"'"
{
  printf 'M1,1,%s,%s\r\n' "$(date -d '-2 min' +%m%d%H%M)" "$cells"
  printf '%s,2,%s,%s\r\n' "$hostile_serial" "$(date -d '-1 min' +%m%d%H%M)" "$cells"
} >"$work/w/<img src=x onerror=alert(1)>/$(date +%Y%m%d%H%M).csv"

"$program" --db "$target" serve --listen 127.0.0.1:0 --watch "$work/w/st2" "$work/w/<img src=x onerror=alert(1)>" \
  --interval 1 --failure-run 1 >"$work/serve.log" 2>"$work/serve.err" &
server=$!
base=$(serve_address "$server" "$work/serve.log")
[[ -n $base ]] || { echo "serve did not start:"; cat "$work/serve.log" "$work/serve.err"; exit 1; }

failed=0
# The queue of connections not yet accepted has room for a line's screens
# reloading at once (as long as the system allows), not the library's 5.
if command -v ss >/dev/null; then
  port=$(echo "$base" | grep -o '[0-9]*/$' | tr -d /)
  queue=$(ss -ltnH "sport = :$port" | awk '{ print $3; exit }')
  wanted=$(($(cat /proc/sys/net/core/somaxconn) < 256 ? $(cat /proc/sys/net/core/somaxconn) : 256))
  if [[ -n $queue ]] && ((queue >= wanted)); then echo "ok   serve listens with a queue of $queue connections"; else
    echo "FAIL: serve listens with a queue of ${queue:-?} connections, not at least $wanted"; failed=1; fi
fi
node "$here/browser/board_page_test.js" "$base" "$sim" "$here/sessions/st2-0930.sim" "$here/sessions/padset-st2.ini" \
  "$work/w/st2" "$shot" "$hostile_serial" || failed=1

# A second serve on the same database, ingesting nothing: the same board.
"$program" --db "$target" serve --listen 127.0.0.1:0 --failure-run 1 >"$work/serve2.log" 2>&1 &
second=$!
base2=$(serve_address "$second" "$work/serve2.log")
at=$(date '+%Y-%m-%d %H:%M:%S' | sed 's/ /%20/')
for api in "api/stations?at=$at" "api/alarms?at=$at" "api/units/B00004" "api/summary"; do
  one=$(curl -s "$base$api")
  two=$(curl -s "$base2$api")
  if [[ -n $one && $one == "$two" ]]; then echo "ok   a second serve answers /$api the same"; else
    echo "FAIL: a second serve answers /$api otherwise"; failed=1; fi
done
kill -TERM "$second"
wait "$second" || { echo "FAIL: the second serve did not stop cleanly"; failed=1; }

# /api/summary is `summary --json` of the same window, field for field (the
# command's words separated by commas).
today=$(date +%Y-%m-%d)
tomorrow=$(date -d tomorrow +%Y-%m-%d)
while IFS='|' read -r query args; do
  IFS=',' read -ra words <<<"$args"
  cli=$("$program" --db "$target" summary --json "${words[@]}")
  api=$(curl -s "${base}api/summary$query")
  if python3 -c 'import json, sys; sys.exit(json.loads(sys.argv[1]) != json.loads(sys.argv[2]))' "$cli" "$api" 2>/dev/null; then
    echo "ok   /api/summary$query is summary --json ${args//,/ }"
  else
    echo "FAIL: /api/summary$query differs from summary --json ${args//,/ }"
    diff <(echo "$cli") <(echo "$api") | head -20
    failed=1
  fi
done <<EOF2
|
?since=$today|--since,$today
?since=$today&bin=hour&station=LINE1-ST2|--since,$today,--bin,hour,--station,LINE1-ST2
?until=$tomorrow&bin=day|--until,$tomorrow,--bin,day
?since=$today%2000:00&until=$tomorrow&bin=week|--since,$today 00:00,--until,$tomorrow,--bin,week
EOF2
for query in "?bin=month" "?since=$tomorrow&until=$today"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' "${base}api/summary$query")
  if [[ $code == 400 ]]; then echo "ok   /api/summary$query is refused"; else
    echo "FAIL: /api/summary$query answered $code, not 400"; failed=1; fi
done

if [[ -n ${BOARD_RESTART_DB:-} ]]; then
  bash -c "$BOARD_RESTART_DB" >/dev/null 2>&1 || { echo "FAIL: the database server did not restart"; failed=1; }
  ok=
  for ((i = 0; i < 150; i++)); do
    if [[ $(curl -s -o /dev/null -w '%{http_code}' "${base}api/stations") == 200 ]]; then ok=1; break; fi
    sleep 0.2
  done
  if [[ -n $ok ]]; then echo "ok   the board answers after the database server's restart"; else
    echo "FAIL: no answer after the database server's restart"; failed=1; fi
fi

kill -TERM "$server"
for ((i = 0; i < 100; i++)); do kill -0 "$server" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$server" 2>/dev/null; then
  echo "FAIL: serve did not stop on SIGTERM"
  failed=1
else
  wait "$server"
  status=$?
  server=
  ((status == 0)) || { echo "FAIL: serve stopped with status $status"; failed=1; }
  grep -q "stopped" "$work/serve.log" || { echo "FAIL: no 'stopped' in the log"; failed=1; }
fi
if ((failed)); then
  echo "--- serve's log"; cat "$work/serve.log" "$work/serve.err"
  exit 1
fi
echo "line page and server: all checks passed${2:+ on $2}"
