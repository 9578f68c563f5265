#!/bin/bash
# Builds the Windows station with mingw-w64, 64-bit and 32-bit, and checks it:
#   - both programs import only Windows 7 system functions and carry no debug
#     sections; both installers are made;
#   - under Wine (64-bit only: this machine's Wine runs no 32-bit program):
#     the core's unit tests, cross-built; the adapters on the real system,
#     the window (placement on a 1024 x 768 screen, keyboard), the registry
#     purge on Wine's registry and the settings reader against
#     GetPrivateProfileStringA; the crash handler; the headset loopback on
#     real DirectSound (PulseAudio null sink); a GUI smoke run with a
#     screenshot and the error box; both programs' version resource,
#     manifest and icon; Start without xinput1_3.dll; the installer, a whole
#     unit and the next one end to end from its Start-menu shortcut, and the
#     uninstaller;
#   - the install folder.
#
# Usage: tests/win32/run_wine_tests.sh [--no-build]
#   BUILD_DIR     the 64-bit Windows build folder (default: <repo>/build-win)
#   BUILD_DIR32   the 32-bit Windows build folder (default: <repo>/build-win32)
#
# Everything Wine runs in a fresh prefix in a temporary folder, inside one
# xvfb-run with a 1024 x 768 screen; a PulseAudio daemon of its own serves
# the audio. Prints one summary line "N passed, M failed" and exits non-zero
# on any failure.
set -u

REPO=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$REPO/build-win}
BUILD_DIR32=${BUILD_DIR32:-$REPO/build-win32}
BUILD=1
[ "${1:-}" = "--no-build" ] && BUILD=0

WORK=$(mktemp -d /tmp/station-wine.XXXXXX)
START=$(date +%s)
export START
RESULTS=$WORK/results
: >"$RESULTS"
PULSE_STARTED=0

pass() { echo "PASS $1" >>"$RESULTS"; echo "== PASS: $1 [$(elapsed)]"; }
fail() { echo "FAIL $1" >>"$RESULTS"; echo "== FAIL: $1 [$(elapsed)]"; }
elapsed() { echo "$(( $(date +%s) - START ))s"; }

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
    GENERATOR=()
    [ -f "$BUILD_DIR32/CMakeCache.txt" ] || GENERATOR=(-G Ninja)
    if cmake -S "$REPO" -B "$BUILD_DIR32" "${GENERATOR[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$REPO/cmake/mingw-w64-i686.cmake" >"$WORK/configure32.log" 2>&1 &&
       cmake --build "$BUILD_DIR32" --target station >"$WORK/build32.log" 2>&1; then
        pass "32-bit cross build"
    else
        tail -40 "$WORK/configure32.log" "$WORK/build32.log"
        fail "32-bit cross build"
    fi
fi
STATION=$BUILD_DIR/src/platform/win32/station.exe
STATION32=$BUILD_DIR32/src/platform/win32/station.exe
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")

# --- The programs and the installers -------------------------------------------------
for program in "$STATION" "$STATION32"; do
    if bash "$REPO/tests/win32/check_imports.sh" "$program"; then
        pass "imports and sections of $program"
    else
        fail "imports and sections of $program"
    fi
done
rm -f "$BUILD_DIR"/station-setup-*.exe "$BUILD_DIR32"/station-setup-*.exe
for dir in "$BUILD_DIR" "$BUILD_DIR32"; do
    if (cd "$dir" && cpack >"$WORK/cpack.log" 2>&1) && ls "$dir"/station-setup-"$VERSION"-win*.exe >/dev/null 2>&1; then
        pass "installer $(basename "$dir"/station-setup-"$VERSION"-win*.exe)"
    else
        tail -30 "$WORK/cpack.log"
        fail "installer in $dir"
    fi
done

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
WORK=$1; BUILD_DIR=$2; REPO=$3; BUILD_DIR32=$4; VERSION=$5
RESULTS=$WORK/results
pass() { echo "PASS $1" >>"$RESULTS"; echo "== PASS: $1 [$(elapsed)]"; }
fail() { echo "FAIL $1" >>"$RESULTS"; echo "== FAIL: $1 [$(elapsed)]"; }
elapsed() { echo "$(( $(date +%s) - START ))s"; }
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
STATION32=$BUILD_DIR32/src/platform/win32/station.exe
DRIVER=$BUILD_DIR/tests-win32/line_driver.exe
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

# The version resource (the project's version), the manifest (administrator,
# Windows 7 to 11) and the icon of both programs.
for program in "$STATION" "$STATION32"; do
    w 60 "$DRIVER" resources "$(winpath "$program")" | tr -d '\r' >"$WORK/resources.txt"
    if grep -qx "FileVersion=$VERSION" "$WORK/resources.txt" && grep -qx "ProductVersion=$VERSION" "$WORK/resources.txt" &&
       grep -qx "FixedFileVersion=$VERSION.0" "$WORK/resources.txt" &&
       grep -qx "ExecutionLevel=requireAdministrator" "$WORK/resources.txt" &&
       grep -qx "SupportedOS=4" "$WORK/resources.txt" && grep -qx "Icon=yes" "$WORK/resources.txt"; then
        pass "version $VERSION, manifest and icon of $program"
    else
        cat "$WORK/resources.txt"
        fail "version, manifest and icon of $program"
    fi
done

# Without xinput1_3.dll (disabled in Wine): Start in either mode shows what
# to install, once, and starts no run.
mkdir -p "$WORK/no xinput"
cp "$REPO/docs/examples/padset.ini" "$WORK/no xinput/padset.ini"
rm -f "$BUILD_DIR/station-win-no-xinput.png"
if WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xinput1_3=" w 120 "$DRIVER" no-xinput "$(winpath "$STATION")" \
        "$(winpath "$WORK/no xinput")" "$(winpath "$WORK/no-xinput.bmp")" &&
   [ ! -e "$WORK/no xinput/Tarvotestreport.csv" ]; then
    convert "$WORK/no-xinput.bmp" "$BUILD_DIR/station-win-no-xinput.png" 2>/dev/null
    pass "Start without xinput1_3.dll: one error box, no run (screenshot $BUILD_DIR/station-win-no-xinput.png)"
else
    fail "Start without xinput1_3.dll"
fi

# The installer, silently, then the station from its Start-menu shortcut: a
# whole unit and the next one with the scripted controller, and the
# uninstaller, which leaves the data folder.
SETUP=$(ls "$BUILD_DIR"/station-setup-"$VERSION"-win64.exe 2>/dev/null)
C=$WINEPREFIX/drive_c
PROGRAM_DIR="$C/Program Files/Controller test station"
DATA_DIR="$C/users/Public/Documents/Controller test station"
LINK="$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Controller test station/Controller test station.lnk"
# The shell starts a shortcut given by its C: path (Wine's shell refuses one
# on the Z: drive of Unix paths).
LINK_C='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Controller test station\Controller test station.lnk'
if [ -n "$SETUP" ] && w 120 "$SETUP" /S && [ -f "$PROGRAM_DIR/station.exe" ] && [ -f "$PROGRAM_DIR/README.txt" ] &&
   [ -f "$PROGRAM_DIR/padset.ini" ] && [ -f "$DATA_DIR/padset.ini" ] && [ -f "$LINK" ]; then
    pass "silent install: program, README.txt, padset.ini, data folder, shortcut"
else
    ls -la "$PROGRAM_DIR" "$DATA_DIR" "$(dirname "$LINK")" 2>&1
    fail "silent install of ${SETUP:-the installer}"
fi
w 60 "$DRIVER" shortcut "$LINK_C" | tr -d '\r' >"$WORK/shortcut.txt"
cat "$WORK/shortcut.txt"
if grep -qix 'Target=C:\\Program Files\\Controller test station\\station.exe' "$WORK/shortcut.txt" &&
   grep -qix 'WorkingDirectory=C:\\users\\Public\\Documents\\Controller test station' "$WORK/shortcut.txt"; then
    pass "the shortcut starts station.exe in the data folder"
else
    fail "the shortcut's target and working directory"
fi
cp "$BUILD_DIR/tests-win32/scripted/xinput1_3.dll" "$PROGRAM_DIR/"
rm -f "$BUILD_DIR/station-win-pass.png"
if WINEDLLOVERRIDES="$WINEDLLOVERRIDES;xinput1_3=n,b" w 300 "$DRIVER" unit "$LINK_C" "" \
        0LINE01 0LINE02 "$(winpath "$WORK/pass.bmp")"; then
    pass "two units through every stage to PASS, re-armed by removal and arrival"
else
    fail "two units end to end"
fi
[ -s "$WORK/pass.bmp" ] && convert "$WORK/pass.bmp" "$BUILD_DIR/station-win-pass.png"
# The report in the data folder: the two serial numbers read from the device
# paths, numbered 1 and 2, every item PASS.
REPORT=$DATA_DIR/Tarvotestreport.csv
PASSES=$(printf ',PASS%.0s' $(seq 21))
if [ -f "$REPORT" ] && [ "$(wc -l <"$REPORT")" -eq 3 ] &&
   sed -n 2p "$REPORT" | grep -qE "^LINE01,1,[0-9]{8}$PASSES,"$'\r'"\$" &&
   sed -n 3p "$REPORT" | grep -qE "^LINE02,2,[0-9]{8}$PASSES,"$'\r'"\$"; then
    pass "the report in the data folder has both units' lines"
else
    cat -A "$REPORT" 2>&1 | head -5
    fail "the report lines"
fi
rm -f "$PROGRAM_DIR/xinput1_3.dll"
# The uninstaller starts a copy of itself and returns at once: wait for the
# copy's work, the program folder and the shortcut gone.
uninstalled() { [ ! -e "$PROGRAM_DIR" ] && [ ! -e "$LINK" ]; }
if w 120 "$PROGRAM_DIR/Uninstall.exe" /S &&
   for i in $(seq 600); do uninstalled && break; sleep 0.1; done && uninstalled &&
   [ -f "$DATA_DIR/padset.ini" ] && [ -f "$REPORT" ]; then
    pass "silent uninstall keeps padset.ini and the report"
else
    ls -la "$PROGRAM_DIR" "$DATA_DIR" 2>&1
    fail "silent uninstall"
fi
exit 0
INNER
chmod +x "$WORK/inner.sh"

export WINEPREFIX=$WORK/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if ! timeout -k 10 900 xvfb-run -a -s "-screen 0 1024x768x24" "$WORK/inner.sh" "$WORK" "$BUILD_DIR" "$REPO" \
        "$BUILD_DIR32" "$VERSION"; then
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
