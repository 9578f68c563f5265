#!/usr/bin/env bash
# Builds the station and runs it. On a desktop it opens the window with the
# keyboard-driven virtual pad (no controller needed; plug a real one in and
# it is served too). Without a display it replays the demo session through
# the scenario runner and says where its pictures and report are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target station station-sim
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/src/platform/linux/station ]]; then
  exec build/src/platform/linux/station --virtual-pad "$@"
fi
out=$(mktemp -d /tmp/station-demo.XXXXXX)
cp docs/examples/padset.ini "$out/"
build/station-sim docs/examples/demo.sim --dir "$out"
echo "No display: replayed docs/examples/demo.sim in $out"
echo "  pictures: $out/*.png   state: $out/final.json   report: $out/Tarvotestreport.csv"
