#!/usr/bin/env bash
# Makes the working folders of two stations of a line in OUT (OUT/st1 and
# OUT/st2): what the stations would leave on their shares after a morning's
# tests. The tests of station-results read only what this script makes.
#
# Today the folders are copies of the committed fixtures (hand-written in the
# format of docs/records.md). To check against the real station instead,
# replace the body with station-sim runs that leave the same situations:
# passes, fails, a repeat unit, a unit unplugged mid-test, a rollover archive
# pair, a malformed CSV line and a torn last record line.
set -euo pipefail
out=${1:?usage: make_line.sh OUT}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
for station in st1 st2; do
  rm -rf "${out:?}/$station"
  cp -R "$here/fixtures/$station" "$out/$station"
done
# The live report's year comes from its modification time.
touch -d "2026-12-15 11:00:00" "$out/st1/Tarvotestreport.csv" "$out/st1/Tarvotestreport.jsonl"
touch -d "2026-12-15 11:30:00" "$out/st2/Tarvotestreport.csv" "$out/st2/Tarvotestreport.jsonl"
