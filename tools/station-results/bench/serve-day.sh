#!/usr/bin/env bash
# The memory of a `serve --watch` running a day: a whole day of a line's
# tests (STATIONS stations, one unit every 30 s each) played in MINUTES
# minutes into watched folders, with pages and event streams coming and
# going and the API asked, serve's resident memory sampled every 5 s.
# Prints the curve's summary; the samples stay in OUT (a CSV file) and
# serve's log beside it.
# Nothing here is a test.
# Usage: serve-day.sh BUILD_DIR [MINUTES] [STATIONS] [DB] [OUT]
#   MINUTES   wall minutes for a day (default 24: 60 times faster)
#   STATIONS  default 20
#   DB        an empty postgresql:// database; default a fresh SQLite file
#   OUT       the samples (default serve-day.csv in the current folder)
# Environment: DAYS (default 1) days played one after the other against
# the same serve and database, to see whether the memory levels off.
set -euo pipefail
build=$(realpath "${1:?usage: serve-day.sh BUILD_DIR [MINUTES] [STATIONS] [DB] [OUT]}")
minutes=${2:-24}
stations=${3:-20}
out=$(realpath -m "${5:-serve-day.csv}")
here=$(cd "$(dirname "$0")" && pwd)
program=$build/tools/station-results/station-results
work=$(mktemp -d /tmp/station-results-day.XXXXXX)
target=${4:-$work/results.db}
server=
trap '[[ -n $server ]] && kill $server 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/line"
for s in $(seq 1 "$stations"); do mkdir -p "$work/line/ST$(printf %02d "$s")"; done
"$program" --db "$target" serve --listen 127.0.0.1:0 --watch "$work"/line/* >"$work/serve.log" 2>&1 &
server=$!
for ((i = 0; i < 300; i++)); do grep -q "listening on" "$work/serve.log" && break; sleep 0.2; done
base=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.log" | head -1)
[[ -n $base ]] || { cat "$work/serve.log"; exit 1; }
node "$here/serve-day.js" "$base" "$server" "$work/line" "$minutes" "$stations" "$out" "${DAYS:-1}"
# SQLite: the file and its write-ahead log at the end of the day.
for f in "$work"/results.db "$work"/results.db-wal; do
  [[ -f $f ]] && echo "$(basename "$f"): $(($(stat -c %s "$f") / 1024 / 1024)) MB"
done
kill -TERM $server
wait $server || true
server=
cp "$work/serve.log" "${out%.csv}.log"
echo "warnings in serve's log: $(grep -c 'warning' "$work/serve.log" || true); samples in $out, serve's log in ${out%.csv}.log"
