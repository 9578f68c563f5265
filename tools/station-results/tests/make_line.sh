#!/usr/bin/env bash
# Makes the working folders of two stations of a line in OUT (OUT/st1 and
# OUT/st2): what the stations leave on their shares after a morning's tests.
# The tests of station-results read only what this script makes.
#
# The station itself writes them: station-sim runs the scripts in sessions/
# (written by sessions/write_sessions.py)
# (each station in its own folder with its own padset.ini, several runs with
# their --start clocks, each run going on with the report of the one before).
# Only what the station cannot make comes from elsewhere:
#   - st1: 996 lines of 14 December written before the station wrote records
#     (the report it was given when it was updated; generated here), so that
#     the third unit of its first run rolls the report over;
#   - st2: fixtures/st2/202612141700.csv, an archive from before records
#     (hand-written);
#   - after the runs, as damage on the share: a malformed line appended to
#     st1's report and st1's last record torn in the middle (a crash while it
#     was written);
#   - st2's report is a folder during its last run (the file could not be
#     opened), so that the finished unit's line goes to a side file.
# The live reports' modification times are set to a little after their last
# write in the stations' clock (station-sim writes real files at the real
# time).
#
# Each unit in the scripts follows one schedule from its plug-in at P (the
# first of a run: Start at P+20 ms; the stage clock ticks at P+20 ms + k s):
# LED answered at P+1.5 s; from P+2.5 s every button, both triggers through
# their bands and both sticks through their eight directions, then back to
# rest; vibration and audio answered at P+4.5 s and P+5.5 s (P+10.5 s and
# P+11.5 s when the button stage runs out); verdict and report line at about
# P+7 s (P+13 s); unplugged at P+12 s (P+18 s). The sticks' rest position is
# set at the plug-in, so the LED stage measures it.
#
# The padset.ini files give short stage times (LED 5 s, buttons 8 s,
# vibration and audio 4 s) and direction windows near the edge of each
# stick's travel: straight directions from 25000 along their axis within
# +-8000 across it, diagonals from 16000 on both axes. The scripts push the
# sticks to +-32767 and +-23000, and a unit that misses a window reaches only
# 60 % of the way.
#
# Usage: make_line.sh STATION_SIM OUT
set -euo pipefail
sim=${1:?usage: make_line.sh STATION_SIM OUT}
out=${2:?usage: make_line.sh STATION_SIM OUT}
here=$(cd "$(dirname "$0")" && pwd)
sessions=$here/sessions
[[ -x $sim ]] || { echo "make_line.sh: no station-sim at '$sim'" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "${out:?}/st1" "$out/st2" "$out/sim"
mkdir -p "$out/st1" "$out/st2" "$out/sim"
cp "$sessions/padset-st1.ini" "$out/st1/padset.ini"
cp "$sessions/padset-st2.ini" "$out/st2/padset.ini"

# run STATION SCRIPT START [ERRORS]: one run of the station on its folder;
# the station must have shown no error box (or ERRORS of them).
run() {
  local station=$1 script=$2 start=$3 errors=${4:-0} state=$out/sim/${2%.sim}
  "$sim" "$sessions/$script" --dir "$out/$station" --out "$state" --start "$start" >/dev/null ||
    { echo "make_line.sh: station-sim failed on $script" >&2; exit 1; }
  local shown
  shown=$(sed -n '/^  "errors": \[\]/q; /^  "errors": \[/,/^  \]/p' "$state/final.json" | grep -c '^    "' || true)
  ((shown == errors)) || { echo "make_line.sh: $script: $shown errors shown, expected $errors (see $state/final.json)" >&2; exit 1; }
}

# st1's report before its update: units D00001.. every 30 s from 06:00 on
# 14 December, all passed, numbered 1 to 996.
awk 'BEGIN {
  printf "ID,Over,Time,DUP,DOWN,LEFT,RIGHT,START,BACK,LTHUMB,RTHUMB,LB,RB,A,B,X,Y,LT,RT,L3DVR,R3DVR,Vibration,Audio,LED\r\n"
  for (i = 1; i <= 996; i++) {
    m = 6 * 60 + int((i - 1) / 2)
    printf "D%05d,%d,1214%02d%02d,", i, i, int(m / 60), m % 60
    for (c = 0; c < 21; c++) printf "PASS,"
    printf "\r\n"
  }
}' >"$out/st1/Tarvotestreport.csv"

run st1 st1-0900.sim 2026-12-15T09:00:00
run st1 st1-1000.sim 2026-12-15T10:00:00
run st1 st1-1045.sim 2026-12-15T10:45:00

cp "$here/fixtures/st2/202612141700.csv" "$out/st2/"
run st2 st2-0930.sim 2026-12-15T09:30:00
run st2 st2-1100.sim 2026-12-15T11:00:00
mv "$out/st2/Tarvotestreport.csv" "$out/st2/report.keep"
mkdir "$out/st2/Tarvotestreport.csv"
run st2 st2-1120.sim 2026-12-15T11:20:00 2
rmdir "$out/st2/Tarvotestreport.csv"
mv "$out/st2/report.keep" "$out/st2/Tarvotestreport.csv"

# Damage: a line cut short, and the last record torn after 200 bytes.
printf 'A00008,3,1215,PASS,PASS\r\n' >>"$out/st1/Tarvotestreport.csv"
records=$out/st1/Tarvotestreport.jsonl
last=$(tail -n 1 "$records")
head -n -1 "$records" >"$records.new"
printf '%s' "${last:0:200}" >>"$records.new"
mv "$records.new" "$records"

# The live reports' year comes from their modification times.
touch -d "2026-12-15 10:50:00" "$out/st1/Tarvotestreport.csv" "$out/st1/Tarvotestreport.jsonl"
touch -d "2026-12-15 11:01:00" "$out/st2/Tarvotestreport.csv" "$out/st2/Tarvotestreport.jsonl"
