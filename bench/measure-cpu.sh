#!/usr/bin/env bash
# What a run of the station costs the machine, measured as a user would see
# it, side by side with a peer: SDL's own testgamecontroller --virtual
# (Debian package libsdl2-tests), which shows a live virtual controller.
#
# One Xvfb display for the whole run; the programs take turns on it, so the X
# server's share can be put down to each of them. For each program and each
# case it prints the CPU share of one core over N seconds (the time on a CPU
# of every thread, from /proc/PID/task/*/schedstat, in nanoseconds) for the
# program and for the X server:
#
#   station, Free Mode run, pad at rest      station --virtual-pad --click-free-mode --click-start
#   station, Test Mode run, pad at rest      ... --click-test-mode --click-start (the LED question is open)
#   peer, virtual controller at rest         testgamecontroller --virtual
#   station, Free Mode, left stick moving    ... --pad-motion stick: the left stick goes round a
#                                            circle, a new position at every poll (50 a second)
#   station, Free Mode, every input moving   ... --pad-motion all: every input of the virtual pad
#                                            changes at every poll (buttons, triggers, sticks)
#   station, Test Mode, every input moving   the same in a test run
#   peer, left stick moving                  the mouse drags the left stick round a circle, 50
#                                            moves a second (xdotool): the most the peer's
#                                            virtual controller takes (one stick or trigger or
#                                            button at a time, with the mouse)
#   floors (bench/wake_floor, built with the station): what waking 50 times a second costs
#   on this machine without the station: a bare poll() with a 20 ms time-out; a shown Qt
#   window whose loop waits on a 20 ms timer; the same reading one SDL virtual pad at
#   each timer
#
# With --latency it also runs the station with --pad-motion --latency-log and
# prints the time from each input change of the virtual pad to the end of the
# paint that shows it. With --wine it also runs the Windows station under
# Wine (from the Windows build folder) in a Free Mode run and measures its
# main thread.
#
# Not part of the test command; nothing here passes or fails on a number.
#
# Usage: bench/measure-cpu.sh [--seconds N] [--settle S] [--repeat R] [--build DIR]
#                             [--latency] [--wine] [--win-build DIR] [--only CASES]
#   R: runs of each case, taken in turns; the median is printed, with the
#      lowest and highest (default 1)
#   CASES: a comma-separated list of free-rest, test-rest, peer-rest,
#          free-stick, free-all, test-all, peer-stick, floor-poll, floor-qt,
#          floor-qt-sdl (default: all)
# Needs: xvfb x11-xserver-utils xdotool libsdl2-tests (installed when missing,
# as root), a native build with the station (default build/).
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_MEASURED=10
SETTLE=3
BUILD=$REPO/build
WIN_BUILD=$REPO/build-win
LATENCY=0
WINE_CASE=0
REPEAT=1
ONLY=free-rest,test-rest,peer-rest,free-stick,free-all,test-all,peer-stick,floor-poll,floor-qt,floor-qt-sdl
while [[ $# -gt 0 ]]; do
    case $1 in
    --seconds) SECONDS_MEASURED=$2; shift 2 ;;
    --settle) SETTLE=$2; shift 2 ;;
    --repeat) REPEAT=$2; shift 2 ;;
    --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
    --win-build) WIN_BUILD=$(cd "$2" && pwd); shift 2 ;;
    --latency) LATENCY=1; shift ;;
    --wine) WINE_CASE=1; shift ;;
    --only) ONLY=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "measure-cpu: unknown option $1" >&2; exit 2 ;;
    esac
done

STATION=$BUILD/src/platform/linux/station
FLOOR=$BUILD/bench/wake_floor
PEER_DIR=/usr/libexec/installed-tests/SDL2
PEER=$PEER_DIR/testgamecontroller

need=()
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xset >/dev/null || need+=(x11-xserver-utils)
command -v xdotool >/dev/null || need+=(xdotool)
[[ -x $PEER ]] || need+=(libsdl2-tests)
if [[ ${#need[@]} -gt 0 ]]; then
    echo "measure-cpu: installing ${need[*]}" >&2
    apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${need[@]}" >/dev/null
fi
if [[ ! -x $STATION ]]; then
    echo "measure-cpu: no station at $STATION (build it: cmake --build $BUILD --target station)" >&2
    exit 1
fi

WORK=$(mktemp -d /tmp/station-measure.XXXXXX)
PIDS=()
XVFB_PID=
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true
    if [[ $WINE_CASE = 1 ]]; then WINEPREFIX=$WORK/prefix wineserver -k >/dev/null 2>&1 || true; fi
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The display ---------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
display=
for _ in $(seq 100); do
    read -r display <"$WORK/display" 2>/dev/null && [[ -n $display ]] && break
    sleep 0.1
done
[[ -n $display ]] || { echo "measure-cpu: Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=:$display
for _ in $(seq 50); do xset q >/dev/null 2>&1 && break; sleep 0.1; done
xset -r  # no key auto-repeat

mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"
export XDG_RUNTIME_DIR=$WORK/xdg
unset QT_QPA_PLATFORM SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

# --- CPU of a process --------------------------------------------------------
# Nanoseconds of CPU of every thread of a process (or of one thread: PID/task/TID).
cpu_ns() {
    local total=0 f ns
    for f in /proc/$1/task/*/schedstat; do
        read -r ns _ <"$f" 2>/dev/null || continue
        total=$((total + ns))
    done
    echo "$total"
}
thread_ns() { local ns; read -r ns _ <"/proc/$1/task/$2/schedstat"; echo "$ns"; }
percent() { awk -v d="$1" -v s="$2" 'BEGIN { printf "%.2f", d / (s * 1e9) * 100 }'; }

# Measures PID and the X server over the time, after the settle time; appends
# "program x-server" percentages to the case's results file.
measure() {
    local name=$1 pid=$2 a0 x0 a1 x1
    sleep "$SETTLE"
    if ! kill -0 "$pid" 2>/dev/null; then echo "measure-cpu: $name: the program ended early" >&2; return; fi
    a0=$(cpu_ns "$pid"); x0=$(cpu_ns "$XVFB_PID")
    sleep "$SECONDS_MEASURED"
    a1=$(cpu_ns "$pid"); x1=$(cpu_ns "$XVFB_PID")
    echo "$(percent $((a1 - a0)) "$SECONDS_MEASURED") $(percent $((x1 - x0)) "$SECONDS_MEASURED")" >>"$WORK/results-$name"
}

stop() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    sleep 0.5
}

run_station() {  # case, extra options...
    local name=$1 dir
    shift
    dir=$WORK/station-$name-$RANDOM
    mkdir -p "$dir"
    (cd "$dir" && exec "$STATION" --virtual-pad "$@" >"$dir/out.log" 2>&1) &
    local pid=$!
    PIDS+=("$pid")
    measure "$name" "$pid"
    stop "$pid"
}

run_floor() {  # case, mode
    local name=$1
    if [[ ! -x $FLOOR ]]; then
        echo "measure-cpu: $name: no $FLOOR (build it: cmake --build $BUILD --target wake_floor)" >&2
        return
    fi
    "$FLOOR" "$2" >"$WORK/floor-$name.log" 2>&1 &
    local pid=$!
    PIDS+=("$pid")
    measure "$name" "$pid"
    stop "$pid"
}

run_peer() {  # case, moving (0/1)
    local name=$1 moving=$2
    (cd "$PEER_DIR" && exec "$PEER" --virtual >"$WORK/peer-$name.log" 2>&1) &
    local pid=$! win= mover=
    PIDS+=("$pid")
    for _ in $(seq 50); do
        win=$(xdotool search --pid "$pid" --name "Game Controller" 2>/dev/null | head -1) && [[ -n $win ]] && break
        sleep 0.1
    done
    if [[ $moving = 1 && -n $win ]]; then
        # The left stick's square is at (74, 153), 50 x 50: press in its
        # middle, then drag round a circle of radius 40 px.
        local steps=$(((SETTLE + SECONDS_MEASURED + 2) * 50)) args=() i
        args+=(mousemove --window "$win" 99 178 mousedown 1)
        for ((i = 0; i < steps; ++i)); do
            args+=(mousemove --window "$win"
                $(awk -v i="$i" 'BEGIN { a = i * 2 * 3.14159265 / 50; printf "%d %d", 99 + 40 * cos(a), 178 + 40 * sin(a) }')
                sleep 0.02)
        done
        args+=(mouseup 1)
        xdotool "${args[@]}" >/dev/null 2>&1 &
        mover=$!
        PIDS+=("$mover")
    fi
    measure "$name" "$pid"
    [[ -n $mover ]] && stop "$mover"
    stop "$pid"
    # The peer logs each axis change: proof that the stick moved.
    grep -c "axis leftx changed" "$WORK/peer-$name.log" >>"$WORK/moves-$name" || true
}

wanted() { [[ ,$ONLY, == *,$1,* ]]; }

declare -A LABEL=(
    [free-rest]="station, Free Mode, pad at rest"
    [test-rest]="station, Test Mode, pad at rest"
    [peer-rest]="peer, virtual controller at rest"
    [free-stick]="station, Free Mode, left stick moving"
    [free-all]="station, Free Mode, every input moving"
    [test-all]="station, Test Mode, every input moving"
    [peer-stick]="peer, left stick moving (mouse)"
    [floor-poll]="floor: poll() every 20 ms"
    [floor-qt]="floor: Qt window, 20 ms timer"
    [floor-qt-sdl]="floor: Qt window, 20 ms timer, SDL pad"
)
CASES=(free-rest test-rest peer-rest free-stick free-all test-all peer-stick floor-poll floor-qt floor-qt-sdl)

for ((round = 0; round < REPEAT; ++round)); do
    for c in "${CASES[@]}"; do
        wanted "$c" || continue
        case $c in
        free-rest) run_station "$c" --click-free-mode --click-start ;;
        test-rest) run_station "$c" --click-test-mode --click-start ;;
        peer-rest) run_peer "$c" 0 ;;
        free-stick) run_station "$c" --click-free-mode --click-start --pad-motion stick ;;
        free-all) run_station "$c" --click-free-mode --click-start --pad-motion all ;;
        test-all) run_station "$c" --click-test-mode --click-start --pad-motion all ;;
        peer-stick) run_peer "$c" 1 ;;
        floor-poll) run_floor "$c" poll ;;
        floor-qt) run_floor "$c" qt ;;
        floor-qt-sdl) run_floor "$c" qt-sdl ;;
        esac
    done
done

# Median, lowest and highest of a column of the results.
stats() {
    awk -v col="$2" '{ print $col }' "$1" | sort -g | awk '
        { v[NR] = $1 }
        END { if (NR == 0) { print "-"; exit }
              m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              if (NR == 1) printf "%.2f", m; else printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "CPU share of one core over $SECONDS_MEASURED s, median of $REPEAT run(s) (lowest-highest):"
printf '%-42s %-22s %-22s\n' "case" "program %" "X server %"
for c in "${CASES[@]}"; do
    wanted "$c" || continue
    [[ -f $WORK/results-$c ]] || continue
    printf '%-42s %-22s %-22s\n' "${LABEL[$c]}" "$(stats "$WORK/results-$c" 1)" "$(stats "$WORK/results-$c" 2)"
done
if [[ -f $WORK/moves-peer-stick ]]; then
    echo "(the peer reported $(paste -sd+ "$WORK/moves-peer-stick" | bc) left-stick x changes while dragged)"
fi

# --- Latency -------------------------------------------------------------------
if [[ $LATENCY = 1 ]]; then
    dir=$WORK/latency
    mkdir -p "$dir"
    (cd "$dir" && exec "$STATION" --virtual-pad --click-free-mode --click-start --pad-motion all \
        --latency-log "$dir/latency.txt" --quit-after $(((SETTLE + SECONDS_MEASURED) * 1000)) >"$dir/out.log" 2>&1) &
    pid=$!
    PIDS+=("$pid")
    wait "$pid" || true
    echo
    echo "latency, input change of the virtual pad to the end of the paint that shows it (Free Mode):"
    if [[ -s $dir/latency.txt ]]; then
        grep -v '^#' "$dir/latency.txt" | awk '{ print $2 }' | sort -n | awk '
            { v[NR] = $1; s += $1 }
            END {
                if (NR == 0) { print "  no samples"; exit }
                p95 = int(NR * 0.95); if (p95 < 1) p95 = 1
                printf "  %d changes shown; mean %.1f ms, median %.1f ms, 95 %% %.1f ms, max %.1f ms\n",
                    NR, s / NR, v[int((NR + 1) / 2)], v[p95], v[NR]
            }'
        grep '^#' "$dir/latency.txt" | head -1 | sed 's/^# /  /'
        awk '!/^#/ { w += $3; p += $4; if ($3 > mw) mw = $3; if ($4 > mp) mp = $4; n++ }
             END { if (n) printf "  of which waiting for the poll: mean %.1f ms, max %.1f ms; poll to painted: mean %.1f ms, max %.1f ms\n",
                   w / n, mw, p / n, mp }' "$dir/latency.txt"
    else
        echo "  no log written"; cat "$dir/out.log"
    fi
fi

# --- The Windows station under Wine ------------------------------------------------
if [[ $WINE_CASE = 1 ]]; then
    exe=$WIN_BUILD/src/platform/win32/station.exe
    if [[ ! -f $exe ]]; then
        echo "measure-cpu: no $exe (build the Windows station first)" >&2
        exit 1
    fi
    export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    wineboot -i >/dev/null 2>&1 || true
    dir=$WORK/wine
    mkdir -p "$dir"
    cp "$exe" "$dir/"
    (cd "$dir" && exec wine ./station.exe >"$dir/out.log" 2>&1) &
    wpid=$!
    PIDS+=("$wpid")
    win=
    for _ in $(seq 100); do
        win=$(xdotool search --name "^Corvane" 2>/dev/null | head -1) && [[ -n $win ]] && break
        sleep 0.2
    done
    # Wine runs the program in the process it was started as (its main
    # thread is the process's first thread).
    spid=$wpid
    if [[ -z $win || -z $spid ]]; then
        echo "measure-cpu: the Windows station did not show its window" >&2
    else
        # "Free Mode" then Start, as the operator clicks them.
        xdotool mousemove --window "$win" 24 42 click 1 sleep 0.5 mousemove --window "$win" 45 124 click 1
        sleep "$SETTLE"
        tid=$spid
        a0=$(thread_ns "$spid" "$tid"); p0=$(cpu_ns "$spid"); x0=$(cpu_ns "$XVFB_PID")
        sleep "$SECONDS_MEASURED"
        a1=$(thread_ns "$spid" "$tid"); p1=$(cpu_ns "$spid"); x1=$(cpu_ns "$XVFB_PID")
        echo
        printf '%-42s %-22s %-22s\n' "Wine: station.exe, Free Mode, main thread" \
            "$(percent $((a1 - a0)) "$SECONDS_MEASURED")" "$(percent $((x1 - x0)) "$SECONDS_MEASURED")"
        printf '%-42s %-22s\n' "Wine: station.exe, whole process" "$(percent $((p1 - p0)) "$SECONDS_MEASURED")"
    fi
    stop "$wpid"
fi
