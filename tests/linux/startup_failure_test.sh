#!/usr/bin/env bash
# A start that fails ends the Linux station with a non-zero exit status after
# its message, and without a screen the message goes to the error output
# instead of a box nobody could click away.
#
#   tests/linux/startup_failure_test.sh PATH/TO/station
set -uo pipefail
station=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/plain" "$work/bad-settings"
printf '[TESTTIME]\r\nAUDIOTIMER=abc\r\n' >"$work/bad-settings/padset.ini"

failed=0
# name | folder | environment | arguments | expected text on stderr
run_case() {
    local name=$1 folder=$2 env=$3 args=$4 expect=$5 status
    (cd "$work/$folder" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM $env \
        SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 "$station" $args) \
        >"$work/out" 2>"$work/err" </dev/null
    status=$?
    if [[ $status -eq 0 || $status -eq 124 || $status -gt 128 ]]; then
        echo "FAIL $name: exit status $status (wanted 1..128 after the message)"
        failed=1
    elif ! grep -qF -- "$expect" "$work/err"; then
        echo "FAIL $name: no \"$expect\" on stderr:"
        cat "$work/err"
        failed=1
    else
        echo "ok   $name (exit $status)"
    fi
}

run_case "missing pictures" plain QT_QPA_PLATFORM=offscreen "--assets $work/no-such-folder" \
    "station: raster canvas: cannot load picture"
run_case "bad settings value" bad-settings QT_QPA_PLATFORM=offscreen "" \
    "station: 'abc' is not a valid integer value."
run_case "no display at all" plain "" "" "station: cannot start:"
run_case "a display that cannot be opened" plain "QT_QPA_PLATFORM=xcb DISPLAY=:97" "" "station: cannot start:"
exit $failed
