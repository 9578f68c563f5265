#!/usr/bin/env bash
# Measures the line board on a database of TESTS tests (default 100000):
# ingest time, record-to-page latency, API answer times, page load, and the
# memory of `serve` before and after 400 pages came and went. Prints a
# report for docs/performance.md; nothing here is a test.
# Usage: measure-board.sh BUILD_DIR [TESTS] [DB]   (DB: an empty
# postgresql:// database; default a SQLite file in a fresh folder)
# Environment: DB_SERVER_PID (a PostgreSQL postmaster: its CPU is given too);
# ROUNDS (records, API calls and page loads per figure, default
# 5); MEASURE_KEEP=DIR keeps the stations' folders (and the SQLite file) in
# DIR and uses them again on the next run, so that builds are compared on
# the same data without generating and ingesting it again (the runs add a
# few test lines to ST1's live report). An ingest of a million tests into
# PostgreSQL takes long: bench/sqlite-to-postgres.sh copies the kept SQLite
# file into an empty PostgreSQL database in about a minute; then give that
# database as DB with the same MEASURE_KEEP.
set -euo pipefail
build=$(realpath "${1:?usage: measure-board.sh BUILD_DIR [TESTS] [DB]}")
tests=${2:-100000}
rounds=${ROUNDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
program=$build/tools/station-results/station-results
if [[ -n ${MEASURE_KEEP:-} ]]; then
  mkdir -p "$MEASURE_KEEP"
  work=$(realpath "$MEASURE_KEEP")
  keep=1
else
  work=$(mktemp -d /tmp/station-results-measure.XXXXXX)
  keep=
fi
target=${3:-$work/results.db}
server=
# serve is waited for: a next run on kept data finds the database free.
trap '[[ -n $server ]] && kill $server 2>/dev/null && wait $server; [[ -z $keep ]] && rm -rf "$work"' EXIT

# Four stations; archives of 999 lines, one unit every 30 s per station,
# ending now; 2 % failures. The live reports hold today's lines.
stations=4
per=$((tests / stations))
for s in $(seq 1 $stations); do
  [[ -n $keep && -f $work/line/ST$s/Tarvotestreport.csv ]] && continue
  mkdir -p "$work/line/ST$s"
  awk -v per="$per" -v s="$s" -v now="$(date +%s)" -v dir="$work/line/ST$s" 'BEGIN {
    srand(s)
    file = ""
    for (i = 0; i < per; i++) {
      t = now - (per - i) * 30
      if (i % 999 == 0) {
        if (file != "") close(file)
        file = dir "/" strftime("%Y%m%d%H%M", t + 999 * 30) ".csv"
        if (i + 999 >= per) file = dir "/Tarvotestreport.csv"
      }
      line = sprintf("S%d-%07d,1,%s,", s, i, strftime("%m%d%H%M", t))
      for (c = 1; c <= 21; c++) line = line ((c == 21 && rand() < 0.02) ? "FAIL," : "PASS,")
      printf "%s\r\n", line > file
    }
  }'
done
[[ -z $keep ]] && touch "$work/line"/*/Tarvotestreport.csv
what="ingest of $tests tests"
[[ -n $keep && -f $target ]] && what="ingest of $tests tests (nothing new when kept from an earlier run)"
TIMEFORMAT="$what: %R s wall, %U s user + %S s system"
time "$program" --db "$target" ingest "$work"/line/* >/dev/null

"$program" --db "$target" serve --listen 127.0.0.1:0 --watch "$work"/line/* >"$work/serve.log" 2>&1 &
server=$!
for ((i = 0; i < 300; i++)); do grep -aq "listening on" "$work/serve.log" && break; sleep 0.2; done
base=$(grep -ao 'http://127.0.0.1:[0-9]*/' "$work/serve.log" | head -1)
sleep 3
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$server/status"; }
echo "serve's memory at the start: $(rss)"
node "$here/tests/browser/measure_board.js" "$base" "$work/line/ST1/Tarvotestreport.csv" "$rounds" "$server"
node -e '
const http = require("node:http");
(async () => {
  for (let round = 0; round < 2; round++) {
    const open = [];
    for (let i = 0; i < 200; i++) open.push(http.get({ host: "127.0.0.1", port: process.argv[1], path: "/events", agent: false }, (r) => r.resume()).on("error", () => {}));
    await new Promise((r) => setTimeout(r, 3000));
    open.forEach((q) => q.destroy());
    await new Promise((r) => setTimeout(r, 6000));
  }
})();' "$(echo "$base" | grep -o '[0-9]*/$' | tr -d /)"
echo "serve's memory after 400 pages came and went: $(rss)"
