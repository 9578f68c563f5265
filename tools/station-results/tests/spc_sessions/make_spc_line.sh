#!/usr/bin/env bash
# Makes the working folders of two made-up stations of a second line in OUT
# (OUT/steady and OUT/drifting) from the scripts beside this file (written by
# write_spc_sessions.py): the control chart tests read them. Both stations
# have the windows and stage times of ../sessions/padset-st1.ini.
#
# Usage: make_spc_line.sh STATION_SIM OUT
set -euo pipefail
sim=${1:?usage: make_spc_line.sh STATION_SIM OUT}
out=${2:?usage: make_spc_line.sh STATION_SIM OUT}
here=$(cd "$(dirname "$0")" && pwd)
[[ -x $sim ]] || { echo "make_spc_line.sh: no station-sim at '$sim'" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
for pair in steady:LINE2-ST1 drifting:LINE2-ST2; do
  station=${pair%%:*} name=${pair#*:}
  rm -rf "${out:?}/$station" "$out/sim-$station"
  mkdir -p "$out/$station"
  sed "s/^NAME=.*/NAME=$name/" "$here/../sessions/padset-st1.ini" >"$out/$station/padset.ini"
  "$sim" "$here/$station.sim" --dir "$out/$station" --out "$out/sim-$station" --start 2026-12-16T08:00:00 >/dev/null ||
    { echo "make_spc_line.sh: station-sim failed on $station.sim" >&2; exit 1; }
  # The live report's year comes from its modification time.
  touch -d "2026-12-16 08:30:00" "$out/$station/Tarvotestreport.csv" "$out/$station/Tarvotestreport.jsonl"
done
