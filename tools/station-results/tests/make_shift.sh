#!/usr/bin/env bash
# Makes the working folders of a made-up morning shift on 15 December 2026
# in OUT, one folder per station, each holding one report archive
# (202612151200.csv, whose name gives the lines their year). The line board's
# tests replay moments of this shift (`alarms --at`):
#   ST-IDLE   a unit every 2 min from 08:00, all passed, stops after 08:52
#   ST-FAIL   a unit every 2 min 08:00-09:08; the last five (09:00 on) fail LED
#   ST-QUIET  a unit every 8 min 08:04-09:08 (never 10 min apart); single
#             failures at 08:20 and 08:36, never two in a row
#   ST-DRIFT  a unit every 2 min 08:00-09:08; 15 passed, then every other one
#             fails (LT), so its last 20 units hold 10 passes
#   ST-BREAK  a unit every 2 min 09:30-09:58, then 10:20-10:30 (after a break
#             10:00-10:15 and a slow start)
#   ST-LATE   tested on 14 December only: has not started on the 15th
# Usage: make_shift.sh OUT
set -euo pipefail
out=${1:?usage: make_shift.sh OUT}
header='ID,Over,Time,DUP,DOWN,LEFT,RIGHT,START,BACK,LTHUMB,RTHUMB,LB,RB,A,B,X,Y,LT,RT,L3DVR,R3DVR,Vibration,Audio,LED'

# line SERIAL MMDD HH:MM ITEM: a report line; ITEM is the column that failed
# (LED or LT) or "-" for a pass.
line() {
  local serial=$1 day=$2 clock=$3 failed=$4 cells="" i
  local columns=(DUP DOWN LEFT RIGHT START BACK LTHUMB RTHUMB LB RB A B X Y LT RT L3DVR R3DVR Vibration Audio LED)
  for i in "${columns[@]}"; do
    if [[ $i == "$failed" ]]; then cells+="FAIL,"; else cells+="PASS,"; fi
  done
  printf '%s,1,%s%s,%s\r\n' "$serial" "$day" "${clock/:/}" "$cells"
}
# clock MINUTES: HH:MM
clock() { printf '%02d:%02d' $(($1 / 60)) $(($1 % 60)); }

station() { # NAME: starts the station's archive
  mkdir -p "$out/$1"
  file=$out/$1/202612151200.csv
  printf '%s\r\n' "$header" >"$file"
}

station ST-IDLE
for ((m = 480, n = 1; m <= 532; m += 2, n++)); do line "I$n" 1215 "$(clock $m)" - >>"$file"; done

station ST-FAIL
for ((m = 480, n = 1; m <= 548; m += 2, n++)); do
  f=-
  ((m >= 540)) && f=LED
  line "F$n" 1215 "$(clock $m)" $f >>"$file"
done

station ST-QUIET
for ((m = 484, n = 1; m <= 548; m += 8, n++)); do
  f=-
  ((m == 500 || m == 516)) && f=LED
  line "Q$n" 1215 "$(clock $m)" $f >>"$file"
done

station ST-DRIFT
for ((i = 0; i < 35; i++)); do
  f=-
  ((i >= 15 && (i - 15) % 2 == 0)) && f=LT
  line "D$((i + 1))" 1215 "$(clock $((480 + 2 * i)))" $f >>"$file"
done

station ST-BREAK
n=1
for ((m = 570; m <= 598; m += 2)); do line "B$n" 1215 "$(clock $m)" - >>"$file"; n=$((n + 1)); done
for ((m = 620; m <= 630; m += 2)); do line "B$n" 1215 "$(clock $m)" - >>"$file"; n=$((n + 1)); done

station ST-LATE
for ((m = 480, n = 1; m <= 600; m += 4, n++)); do line "L$n" 1214 "$(clock $m)" - >>"$file"; done
