#!/usr/bin/env bash
# The control charts, capability, failures by item and "failed here" table
# on the dashboard and on the live page (browser/spc_views_test.js in
# headless Chromium), over the second line's made-up stations
# (spc_sessions/make_spc_line.sh: one steady, one drifting) and the first
# line's two stations (make_line.sh). Then /api/spc and /api/failures must
# answer exactly what `spc --json` and `failures --json` write for the same
# questions, and refuse a bad question with its reason.
# The views' screenshot goes to BUILD/spc-dashboard.png (and to
# docs/images/spc-dashboard.png with STATION_RESULTS_UPDATE_SCREENSHOT=1).
# Usage: spc_page_test.sh BUILD_DIR [DB]
set -uo pipefail
build=$(realpath "${1:?usage: spc_page_test.sh BUILD_DIR [DB]}")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cli_helpers.sh
source "$here/cli_helpers.sh"
root=$(cd "$here/../../.." && pwd)
program=$build/tools/station-results/station-results
sim=$build/station-sim
work=$(mktemp -d /tmp/station-results-spc-page.XXXXXX)
target=${2:-$work/results.db}
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[[ -d $here/browser/node_modules/puppeteer-core ]] ||
  { echo "puppeteer-core is not installed (run tools/install-deps.sh)"; exit 1; }

bash "$here/spc_sessions/make_spc_line.sh" "$sim" "$work/spc-line" >/dev/null || exit 1
bash "$here/make_line.sh" "$sim" "$work/line" >/dev/null || exit 1
"$program" --db "$target" ingest "$work/spc-line/steady" "$work/spc-line/drifting" "$work/line/st1" "$work/line/st2" \
  >/dev/null 2>&1 || { echo "ingest failed"; exit 1; }
"$program" --db "$target" dashboard "$work/dashboard.html" >/dev/null || { echo "dashboard failed"; exit 1; }

"$program" --db "$target" serve --listen 127.0.0.1:0 >"$work/serve.log" 2>"$work/serve.err" &
server=$!
base=$(serve_address "$server" "$work/serve.log")
[[ -n $base ]] || { echo "serve did not start:"; cat "$work/serve.log" "$work/serve.err"; exit 1; }

failed=0
node "$here/browser/spc_views_test.js" "$work/dashboard.html" "$base" "$work" || failed=1
if [[ -s $work/spc-dashboard.png ]]; then
  cp "$work/spc-dashboard.png" "$build/spc-dashboard.png"
  if [[ ${STATION_RESULTS_UPDATE_SCREENSHOT:-} == 1 ]]; then
    # (In 256 colours when ImageMagick is there: half the size, the same look.)
    convert "$work/spc-dashboard.png" -colors 256 "PNG8:$root/docs/images/spc-dashboard.png" 2>/dev/null ||
      cp "$work/spc-dashboard.png" "$root/docs/images/spc-dashboard.png"
  fi
fi

# same NAME API-PATH COMMAND...: the endpoint's JSON equals the command's.
same() {
  local name=$1 path=$2
  shift 2
  curl -s -o "$work/api.json" -w '%{http_code}' "$base$path" >"$work/status"
  "$program" --db "$target" "$@" --json >"$work/cli.json" 2>"$work/cli.err"
  if [[ $(cat "$work/status") == 200 ]] &&
    python3 -c "import json,sys; a=json.load(open('$work/api.json')); c=json.load(open('$work/cli.json')); sys.exit(0 if a == c else 1)"; then
    echo "ok   /$path equals $name --json"
  else
    echo "FAIL: /$path (status $(cat "$work/status")) differs from $name --json"
    failed=1
  fi
}
same spc "api/spc" spc
same spc "api/spc?since=2026-12-16&station=LINE2-ST2" spc --since 2026-12-16 --station LINE2-ST2
same spc "api/spc?since=2026-12-15%2009:00&until=2026-12-16%2008:10&per=day" spc --since "2026-12-15 09:00" --until "2026-12-16 08:10" --per day
same spc "api/spc?baseline=2026-12-16%2008:00..2026-12-16%2008:05&station=LINE2-ST2" spc --baseline "2026-12-16 08:00..2026-12-16 08:05" --station LINE2-ST2
same spc "api/spc?station=%3Cnone%3E" spc --station "<none>"
same failures "api/failures" failures
same failures "api/failures?since=2026-12-15&until=2026-12-16%2008:12" failures --since 2026-12-15 --until "2026-12-16 08:12"
same failures "api/failures?station=LINE1-ST1" failures --station LINE1-ST1

# Bad questions: 400 and the reason, as the commands' errors say it.
refused() { # PATH REASON
  local got status
  status=$(curl -s -o "$work/bad.json" -w '%{http_code}' "$base$1")
  got=$(python3 -c "import json; print(json.load(open('$work/bad.json'))['error'])" 2>/dev/null)
  if [[ $status == 400 && $got == "$2" ]]; then echo "ok   /$1 refused: $got"; else
    echo "FAIL: /$1 answered $status '$got', expected 400 '$2'"
    failed=1
  fi
}
refused "api/spc?since=yesterday" "since 'yesterday' is not YYYY-MM-DD [HH:MM[:SS]]"
refused "api/failures?until=2026-13-01" "until '2026-13-01' is not YYYY-MM-DD [HH:MM[:SS]]"
refused "api/spc?baseline=2026-12-16" "baseline '2026-12-16' is not FROM..TO (TO may be left out)"
refused "api/spc?baseline=2026-12-16%2009:00..2026-12-16%2008:00" "baseline '2026-12-16 09:00..2026-12-16 08:00' ends before it begins"
refused "api/spc?per=week" "per 'week' is neither hour nor day"

# Asked again at once: the same answer (the one kept).
one=$(curl -s "${base}api/spc")
two=$(curl -s "${base}api/spc")
if [[ -n $one && $one == "$two" ]]; then echo "ok   asked twice, the same answer"; else
  echo "FAIL: asked twice, two answers"; failed=1; fi

kill -TERM "$server"
wait "$server"
status=$?
server=
((status == 0)) || { echo "FAIL: serve stopped with status $status"; failed=1; }
if ((failed)); then
  echo "--- serve's log"; cat "$work/serve.log" "$work/serve.err"
  exit 1
fi
echo "control chart views and their API: all checks passed${2:+ on $2}"
