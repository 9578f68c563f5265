#!/bin/bash
# Builds the Windows station with mingw-w64 and checks it under Wine:
#   - the core's unit tests, cross-built;
#   - the adapters on the real system, the registry purge on Wine's registry
#     and the settings reader against GetPrivateProfileStringA;
#   - the crash handler;
#   - the headset loopback on real DirectSound (PulseAudio null sink);
#   - a GUI smoke run of station.exe with a screenshot, and the error box;
#   - the install folder.
#
# Usage: tests/win32/run_wine_tests.sh [--no-build]
#   BUILD_DIR   the Windows build folder (default: <repo>/build-win)
#
# Everything Wine runs in a fresh prefix in a temporary folder, inside one
# xvfb-run; a PulseAudio daemon of its own serves the audio. Prints one
# summary line "N passed, M failed" and exits non-zero on any failure.
set -u

REPO=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO/build-win}
BUILD=1
[ "${1:-}" = "--no-build" ] && BUILD=0

WORK=$(mktemp -d /tmp/station-wine.XXXXXX)
RESULTS=$WORK/results
: >"$RESULTS"
PULSE_STARTED=0

pass() { echo "PASS $1" >>"$RESULTS"; echo "== PASS: $1"; }
fail() { echo "FAIL $1" >>"$RESULTS"; echo "== FAIL: $1"; }

cleanup() {
    if [ "$PULSE_STARTED" = 1 ]; then
        XDG_RUNTIME_DIR=$WORK/xdg pulseaudio --kill >/dev/null 2>&1
    fi
    WINEPREFIX=$WORK/prefix wineserver -k >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

summary() {
    local passed failed
    passed=$(grep -c '^PASS' "$RESULTS")
    failed=$(grep -c '^FAIL' "$RESULTS")
    grep '^FAIL' "$RESULTS" | sed 's/^FAIL /failed: /'
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# --- Build -------------------------------------------------------------------
if [ "$BUILD" = 1 ]; then
    GENERATOR=()
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || GENERATOR=(-G Ninja)
    if cmake -S "$REPO" -B "$BUILD_DIR" "${GENERATOR[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64-x86_64.cmake" >"$WORK/configure.log" 2>&1 &&
       cmake --build "$BUILD_DIR" --target station_tests win32_check_programs >"$WORK/build.log" 2>&1; then
        pass "cross build"
    else
        tail -40 "$WORK/configure.log" "$WORK/build.log"
        fail "cross build"
        summary
        exit 1
    fi
fi

# --- Audio server --------------------------------------------------------------
# A daemon of this run only, with a null sink whose monitor is the default
# source: what is played there can be captured.
mkdir -p "$WORK/xdg" && chmod 700 "$WORK/xdg"
export XDG_RUNTIME_DIR=$WORK/xdg
if pulseaudio -D -n --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
        --load=module-native-protocol-unix >"$WORK/pulse.log" 2>&1 &&
   for i in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done &&
   pactl load-module module-null-sink sink_name=station_null >/dev/null &&
   pactl set-default-sink station_null && pactl set-default-source station_null.monitor; then
    PULSE_STARTED=1
else
    PULSE_STARTED=1  # it may have started; the cleanup asks it to end either way
    echo "PulseAudio could not be set up:"; cat "$WORK/pulse.log"
    echo "NOAUDIO" >"$WORK/noaudio"
fi

# --- Everything Wine does, in one X server --------------------------------------
cat >"$WORK/inner.sh" <<'INNER'
#!/bin/bash
set -u
WORK=$1; BUILD_DIR=$2; REPO=$3
RESULTS=$WORK/results
pass() { echo "PASS $1" >>"$RESULTS"; echo "== PASS: $1"; }
fail() { echo "FAIL $1" >>"$RESULTS"; echo "== FAIL: $1"; }
# Every Wine command ends within its time even if something hangs.
w() { timeout -k 5 "$1" wine "${@:2}"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }

# A fresh prefix, without crash dialogs, with window frames drawn by Wine
# itself (there is no window manager to draw them).
if timeout 120 wineboot -i >"$WORK/wineboot.log" 2>&1 &&
   w 60 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null &&
   w 60 reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null; then
    pass "wine prefix"
else
    cat "$WORK/wineboot.log"; fail "wine prefix"; exit 0
fi

# The core's unit tests, cross-built (from the source tree, whose files
# they read through its Unix path on Wine's drive Z:).
if (cd "$REPO" && w 300 "$BUILD_DIR/tests/station_tests.exe" --gtest_brief=1); then
    pass "unit tests under Wine"
else
    fail "unit tests under Wine"
fi

# The adapters, the purge on the real registry and the settings reader
# against the real GetPrivateProfileStringA. The core's own reader tests
# that come along with the reader's table already ran above.
if (cd "$WORK" && w 300 "$BUILD_DIR/tests-win32/win32_checks.exe" --gtest_brief=1 \
        --gtest_filter='-ProfileReader*:AwkwardFiles/ProfileReaderTable*:*IntegerConversionTable*:InvalidIntegerMessage*'); then
    pass "adapters, window, purge and settings reader"
else
    fail "adapters, window, purge and settings reader"
fi
# The window in a run's state, as the window check left it.
[ -s "$WORK/station-win-run.bmp" ] && convert "$WORK/station-win-run.bmp" "$BUILD_DIR/station-win-run.png"

# A crash ends the process with a non-zero code.
for kind in access throw; do
    w 60 "$BUILD_DIR/tests-win32/crash_check.exe" $kind >/dev/null 2>&1
    code=$?
    if [ $code -ne 0 ] && [ $code -ne 124 ] && [ $code -ne 137 ]; then
        pass "crash ($kind) ends with a non-zero code ($code)"
    else
        fail "crash ($kind) ends with a non-zero code (got $code)"
    fi
done

# The headset loopback on real DirectSound.
if [ -e "$WORK/noaudio" ]; then
    fail "loopback: no audio server"
elif (cd "$BUILD_DIR/tests-win32/loopback" &&
      WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xinput1_3=n,b" w 120 ./loopback_check.exe --gtest_brief=1); then
    pass "loopback on DirectSound"
else
    fail "loopback on DirectSound"
fi

# GUI smoke run: the window opens, is photographed and ends by itself.
STATION=$BUILD_DIR/src/platform/win32/station.exe
mkdir -p "$WORK/station run"
cp "$REPO/docs/examples/padset.ini" "$WORK/station run/padset.ini"
rm -f "$BUILD_DIR/station-win.png"
(cd "$WORK/station run" && w 120 "$STATION" --quit-after 3000 --screenshot "$(winpath "$WORK/station-win.bmp")")
code=$?
if [ $code -eq 0 ] && [ -s "$WORK/station-win.bmp" ] &&
   convert "$WORK/station-win.bmp" "$BUILD_DIR/station-win.png" &&
   [ "$(identify -format '%wx%h' "$BUILD_DIR/station-win.png")" = "940x661" ]; then
    pass "GUI smoke run (screenshot $BUILD_DIR/station-win.png)"
else
    fail "GUI smoke run (exit $code)"
fi

# A bad settings value: the error box, and no window.
mkdir -p "$WORK/bad settings"
printf '[TESTTIME]\r\nAUDIOTIMER=abc\r\n' >"$WORK/bad settings/padset.ini"
(cd "$WORK/bad settings" && w 120 "$STATION" --quit-after 2000 --screenshot "$(winpath "$WORK/station-error.bmp")")
code=$?
# A failed start-up exits with 1, after the error box.
if [ $code -eq 1 ] && [ -s "$WORK/station-error.bmp" ] &&
   convert "$WORK/station-error.bmp" "$BUILD_DIR/station-win-error.png" &&
   [ "$(identify -format '%w' "$BUILD_DIR/station-win-error.png")" -lt 600 ]; then
    pass "error box at start-up (screenshot $BUILD_DIR/station-win-error.png)"
else
    fail "error box at start-up (exit $code)"
fi
exit 0
INNER
chmod +x "$WORK/inner.sh"

export WINEPREFIX=$WORK/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if ! timeout -k 10 900 xvfb-run -a -s "-screen 0 1280x1024x24" "$WORK/inner.sh" "$WORK" "$BUILD_DIR" "$REPO"; then
    fail "the Wine checks did not finish"
fi

# --- Install folder ---------------------------------------------------------------
if cmake --install "$BUILD_DIR" --prefix "$WORK/install" >"$WORK/install.log" 2>&1 &&
   [ -f "$WORK/install/station.exe" ] && [ -f "$WORK/install/padset.ini" ] && [ -f "$WORK/install/README.txt" ] &&
   [ "$(grep -cE '^[A-Z_]+=' "$WORK/install/padset.ini")" -eq 68 ]; then
    pass "install folder"
else
    cat "$WORK/install.log"; ls -la "$WORK/install" 2>/dev/null
    fail "install folder"
fi

summary
