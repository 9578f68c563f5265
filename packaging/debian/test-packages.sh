#!/usr/bin/env bash
# Builds the Debian packages station and station-results from the build folder
# BUILD and checks them the way a line PC and the line's server get them:
#
#   1. cpack makes both packages; their Depends, Recommends, conffiles and
#      files are what the machines need;
#   2. lintian finds no error and no warning (overrides, each with its reason,
#      are in packaging/debian/lintian);
#   3. systemd-analyze verify accepts the units as packaged;
#   4. udevadm applies the controller rule as packaged to a mocked 045E:028E
#      pad (its USB device, event and hidraw nodes: group plugdev, mode 0660,
#      tag uaccess) and leaves another maker's pad alone (umockdev);
#   5. a fresh Debian 12 root (mmdebstrap, variant apt: the essential
#      packages and apt, nothing more; from this machine's apt sources)
#      installs both packages with apt, which pulls in
#      their dependencies; there the installed programs run: station --help,
#      the station's window (offscreen) started as an operator in its data
#      folder, station-results --help, and the periodic ingest's command as
#      the service user on a station folder made by station-sim, then summary,
#      unit and dashboard on its database; then both packages are purged.
#
# Usage (as root): test-packages.sh BUILD [--no-root | --root DIR]
#                  test-packages.sh --make-root DIR
# --no-root stops before the Debian root (steps 1 to 4, about a minute).
# --make-root only makes the fresh root of step 5, in the new folder DIR, and
# keeps it; a later run with --root DIR uses that root and removes DIR at
# its end. Making the root mostly waits for the mirror and for dpkg, so
# tools/run-tests.sh makes it beside the compilers (see docs/performance.md).
# Nothing else is kept between runs: the root and the packages live in a
# temporary folder removed at the end.
set -euo pipefail
usage="usage: test-packages.sh BUILD [--no-root | --root DIR] | --make-root DIR"
build=${1:?$usage}
no_root=
made_root=
make_root_only=
case "$build:${2:-}" in
--make-root:*) make_root_only=${2:?$usage} ;;
*:--no-root) no_root=1 ;;
*:--root) made_root=${3:?$usage} ;;
*:) ;;
*) echo "$usage" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/packaging/debian

fail() {
    echo "test-packages.sh: $*" >&2
    exit 1
}
phase() {
    echo "--- $* (at ${SECONDS}s)"
}
# has TEXT PATTERN WHAT: TEXT matches the extended regular expression PATTERN.
has() {
    grep -Eq -- "$2" <<<"$1" || fail "$3: no match for '$2' in: $1"
}

((EUID == 0)) || fail "runs as root (debootstrap, chroot and a mount namespace)"

# mount_tmpfs DIR: the root (about 400 MB) in memory where a tmpfs can be
# mounted: dpkg in the root and its removal at the end go several times
# faster than on a busy disk.
mount_tmpfs() {
    mount -t tmpfs -o size=4g,mode=0755 station-debs "$1" 2>/dev/null || true
}
# make_root DIR: a fresh Debian 12 root in DIR/root (the log in
# DIR/mmdebstrap.log), from the sources of this machine's apt (the same
# mirror and suites, with the updates the programs were built against).
# mmdebstrap rather than debootstrap: it fetches through apt, in parallel,
# where debootstrap fetches package after package. The root keeps the package
# lists it was made with (no second apt-get update), and apt's cache holds the
# libraries the packages are known to depend on (fetched only: the install
# below still has apt pull in every dependency; one missing here is fetched
# then).
make_root() {
    local sources=/etc/apt/sources.list.d/debian.sources
    [[ -f $sources ]] || sources=/etc/apt/sources.list
    local libraries="fonts-wine libqt6widgets6 libqt6gui6 libsdl2-2.0-0 libsqlite3-0 libpqxx-6.4 libsimdjson14 libdeflate0 libjs-chart.js adduser"
    mmdebstrap --variant=apt --mode=root --dpkgopt=force-unsafe-io --skip=cleanup/apt/lists --skip=cleanup/apt/cache \
        --customize-hook="chroot \"\$1\" apt-get install --download-only -y --no-install-recommends $libraries || true" \
        bookworm "$1/root" "$sources" >"$1/mmdebstrap.log" 2>&1
}
if [[ -n $make_root_only ]]; then
    mkdir "$make_root_only" || fail "cannot make the folder $make_root_only"
    mount_tmpfs "$make_root_only"
    make_root "$make_root_only" || { tail -n 30 "$make_root_only/mmdebstrap.log"; fail "mmdebstrap failed"; }
    echo "$SECONDS" >"$make_root_only/root-made"
    exit 0
fi
for tool in cpack dpkg-deb lintian systemd-analyze udevadm umockdev-run unshare mmdebstrap compare; do
    command -v "$tool" >/dev/null || fail "needs $tool (tools/install-deps.sh installs it)"
done

work=$(mktemp -d /tmp/station-debs.XXXXXX)
root=$work/root
[[ -z $made_root ]] || root=$made_root/root
proc_mounted=
cleanup() {
    if [[ -n $proc_mounted ]]; then
        umount "$root/proc" || umount -l "$root/proc" || true
    fi
    if mountpoint -q "$root/proc" 2>/dev/null; then
        echo "test-packages.sh: $root/proc is still mounted; $work ${made_root:+and $made_root }is left" >&2
        return
    fi
    local dir
    for dir in "$work" ${made_root:+"$made_root"}; do
        if mountpoint -q "$dir"; then
            umount "$dir" || umount -l "$dir" || true
        fi
        mountpoint -q "$dir" || rm -rf --one-file-system "$dir"
    done
}
trap 'cleanup; echo "--- cleaned up (at ${SECONDS}s)"' EXIT
trap 'exit 1' INT TERM
mount_tmpfs "$work"

# ---------------------------------------------------------------------------
phase "build and cpack"
[[ -f $build/CMakeCache.txt ]] ||
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" --target station station-results station-sim
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/debs") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
station_deb=$(echo "$work"/debs/station_*.deb)
results_deb=$(echo "$work"/debs/station-results_*.deb)
[[ -f $station_deb && -f $results_deb ]] || { ls -l "$work/debs"; fail "cpack did not make both packages"; }
ls -l "$work"/debs/*.deb

# ---------------------------------------------------------------------------
phase "control fields and files"
field() { dpkg-deb -f "$1" "$2"; }
depends=$(field "$station_deb" Depends)
for p in fonts-wine libqt6widgets6 libqt6gui6 libsdl2-2.0-0 libudev1 'libstdc\+\+6'; do
    has "$depends" "(^|, )$p( |,|$)" "station Depends"
done
has "$(field "$station_deb" Recommends)" "udev" "station Recommends"
depends=$(field "$results_deb" Depends)
for p in libsqlite3-0 'libpq(5|xx-[0-9.]+)' libsimdjson14 libdeflate0 libjs-chart.js adduser; do
    has "$depends" "(^|, )$p( |,|$)" "station-results Depends"
done
grep -q postgresql <<<"$depends" && fail "station-results: postgresql must not be a Depends: $depends"
has "$(field "$results_deb" Recommends)" "^postgresql$" "station-results Recommends"

mkdir "$work/control"
dpkg-deb -e "$results_deb" "$work/control"
has "$(cat "$work/control/conffiles")" "^/etc/station-results/station-results.conf$" "station-results conffiles"

contents() { dpkg-deb -c "$1" | awk '{print $1, $6}'; }
station_files=$(contents "$station_deb")
for f in "-rwxr-xr-x ./usr/bin/station" \
    "-rw-r--r-- ./usr/share/station/assets/controller.bmp" \
    "-rw-r--r-- ./usr/share/station/assets/highlight.bmp" \
    "-rw-r--r-- ./usr/share/station/assets/headset.bmp" \
    "-rw-r--r-- ./usr/share/station/padset.ini" \
    "-rw-r--r-- ./usr/share/applications/station.desktop" \
    "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/station.png" \
    "-rw-r--r-- ./lib/udev/rules.d/70-station-controller.rules" \
    "-rw-r--r-- ./usr/share/doc/station/copyright"; do
    grep -qxF -- "$f" <<<"$station_files" || fail "station: no '$f' in the package"
done
results_files=$(contents "$results_deb")
for f in "-rwxr-xr-x ./usr/bin/station-results" \
    "-rwxr-xr-x ./usr/lib/station-results/station-results-service" \
    "-rw-r--r-- ./lib/systemd/system/station-results.service" \
    "-rw-r--r-- ./lib/systemd/system/station-results-ingest.service" \
    "-rw-r--r-- ./lib/systemd/system/station-results-ingest.timer" \
    "-rw-r--r-- ./etc/station-results/station-results.conf" \
    "-rw-r--r-- ./usr/share/doc/station-results/copyright"; do
    grep -qxF -- "$f" <<<"$results_files" || fail "station-results: no '$f' in the package"
done

# ---------------------------------------------------------------------------
phase "lintian"
lintian_rc=0
lintian --fail-on error,warning --tag-display-limit 0 "$station_deb" "$results_deb" >"$work/lintian.log" 2>&1 ||
    lintian_rc=$?
grep -v "running with root privileges" "$work/lintian.log" || true
((lintian_rc == 0)) || fail "lintian reports errors or warnings (above)"

# ---------------------------------------------------------------------------
phase "systemd units"
mkdir "$work/results-files"
dpkg-deb -x "$results_deb" "$work/results-files"
# The packaged units over this machine's own (the targets they start from),
# in a root of their own: systemd-analyze also checks the commands there.
cp -rn /lib/systemd/system/. "$work/results-files/lib/systemd/system/"
units=(station-results.service station-results-ingest.service station-results-ingest.timer)
verify=$(cd "$work/results-files/lib/systemd/system" &&
    systemd-analyze verify --man=no --root="$work/results-files" "${units[@]}" 2>&1) ||
    fail "systemd-analyze verify: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify has remarks: $verify"

# ---------------------------------------------------------------------------
phase "the services' settings"
# The command the units start turns the settings file into station-results'
# arguments; a stand-in program prints them, one [argument] each.
service=$work/results-files/usr/lib/station-results/station-results-service
conf=$work/results-files/etc/station-results/station-results.conf
printf '#!/bin/sh\nfor a; do printf "[%%s]" "$a"; done\necho\n' >"$work/args"
chmod +x "$work/args"
settings() { # settings CONF ARGUMENT...: the service command's output and status
    STATION_RESULTS_CONF=$1 STATION_RESULTS_PROGRAM=$work/args sh "$service" "${@:2}" 2>&1
}
cp "$conf" "$work/with-folders.conf"
printf 'folder = /srv/line1/st1\n  folder=/srv/line 1/st 2  \n' >>"$work/with-folders.conf"
printf 'db=/var/lib/x.db\nlisten = 0.0.0.0:9000\nbogus = 1\n' >"$work/unknown.conf"
printf 'db=/var/lib/x.db\nfolder /srv/st1\n' >"$work/no-equals.conf"
printf 'listen = 127.0.0.1:8080\nfolder = /srv/st1\n' >"$work/no-db.conf"
printf 'db = /var/lib/x.db\nfolder =\n' >"$work/empty.conf"
db=/var/lib/station-results/results.db
# CONF|ARGUMENTS|STATUS|OUTPUT (an extended regular expression)
while IFS='|' read -r c a status expected; do
    out=$(settings "$work/$c" $a) && rc=0 || rc=$?
    [[ $rc == "$status" ]] || fail "settings $c, $a: status $rc, not $status: $out"
    has "$out" "$expected" "settings $c, $a"
done <<EOF
with-folders.conf|serve|0|^\[--db\]\[$db\]\[serve\]\[--listen\]\[127.0.0.1:8080\]\[--watch\]\[/srv/line1/st1\]\[/srv/line 1/st 2\]$
with-folders.conf|serve --on-alarm /usr/local/bin/andon|0|^\[--db\]\[$db\]\[serve\]\[--listen\]\[127.0.0.1:8080\]\[--on-alarm\]\[/usr/local/bin/andon\]\[--watch\]
with-folders.conf|ingest|0|^\[--db\]\[$db\]\[ingest\]\[/srv/line1/st1\]\[/srv/line 1/st 2\]$
results-files/etc/station-results/station-results.conf|serve|0|^\[--db\]\[$db\]\[serve\]\[--listen\]\[127.0.0.1:8080\]$
results-files/etc/station-results/station-results.conf|ingest|0|no 'folder' in .*nothing to ingest
unknown.conf|serve|1|unknown.conf:3: unknown setting 'bogus'
no-equals.conf|ingest|1|no-equals.conf:2: expected NAME = VALUE
no-db.conf|serve|1|no-db.conf: no 'db' setting
empty.conf|ingest|1|empty.conf:2: 'folder' has no value
with-folders.conf|ingest /srv/other|1|ingest takes no options
with-folders.conf|watch|1|unknown command 'watch'
missing.conf|ingest|1|cannot read .*missing.conf
EOF

# ---------------------------------------------------------------------------
phase "udev rule"
mkdir "$work/station-files" "$work/rules"
dpkg-deb -x "$station_deb" "$work/station-files"
cp "$work/station-files/lib/udev/rules.d/70-station-controller.rules" "$work/rules/"
plugdev=$(getent group plugdev | cut -d: -f3)
[[ -n $plugdev ]] || fail "no group plugdev on this machine"
# In a mount namespace of its own the rule is the only one in
# /etc/udev/rules.d; umockdev gives udevadm the devices of the fixture.
udev_test() {
    unshare -m sh -c 'mount --bind "$1" /etc/udev/rules.d &&
        umockdev-run -d "$2" -- udevadm test --action=add "/sys/devices/pci0000:00/0000:00:14.0/usb1/$3"' \
        sh "$work/rules" "$here/tests/devices.umockdev" "$1" 2>&1
}
# rule_line SUBSYSTEM: the line of the rule for that subsystem.
rule_line() {
    grep -n "^SUBSYSTEM==\"$1\"" "$work/rules/70-station-controller.rules" | cut -d: -f1
}
pad=1-2
for device in "$pad:usb" "$pad/$pad:1.0/input/input7/event7:input" \
    "$pad/$pad:1.0/0003:045E:028E.0001/hidraw/hidraw0:hidraw"; do
    path=${device%:*}
    line=$(rule_line "${device##*:}")
    [[ -n $line ]] || fail "the udev rule has no line for subsystem ${device##*:}"
    out=$(udev_test "$path")
    rule="70-station-controller.rules:$line"
    has "$out" "$rule GROUP $plugdev$" "udev rule on $path"
    has "$out" "$rule MODE 0660$" "udev rule on $path"
    has "$out" "^TAGS=.*:uaccess:" "udev rule on $path"
    grep 70-station-controller <<<"$out" | grep -Eiv "Reading rules file|GROUP|MODE" &&
        fail "udev: remarks on the rule for $path"
done
for path in 1-3 1-3/1-3:1.0/input/input8/event8; do
    out=$(udev_test "$path")
    has "$out" "Reading rules file: /etc/udev/rules.d/70-station-controller.rules" "udev rule read for $path"
    grep -q "70-station-controller.rules:" <<<"$out" && fail "udev: the rule applies to another maker's pad $path: $out"
done

[[ -z $no_root ]] || { phase "done (without the Debian root)"; exit 0; }

# ---------------------------------------------------------------------------
phase "a fresh Debian 12 root"
if [[ -n $made_root ]]; then
    [[ -f $made_root/root-made ]] || {
        tail -n 30 "$made_root/mmdebstrap.log" 2>/dev/null
        fail "the Debian root made beforehand (--make-root $made_root) is not there: mmdebstrap failed or did not finish"
    }
    echo "made beforehand in $(cat "$made_root/root-made") s"
else
    make_root "$work" || { tail -n 30 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
proc_mounted=1
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}

phase "apt-get install of both packages"
mkdir "$root/tmp/debs"
cp "$station_deb" "$results_deb" "$root/tmp/debs/"
in_root sh -c 'cd /tmp/debs && apt-get install -y --no-install-recommends -o DPkg::Options::=--force-unsafe-io \
    ./station_*.deb ./station-results_*.deb' >"$work/apt.log" 2>&1 ||
    { tail -n 40 "$work/apt.log"; fail "apt-get install of the packages failed"; }
grep -E "^(Setting up|Unpacking) station" "$work/apt.log"
echo "$(grep -c '^Setting up' "$work/apt.log") packages set up"

phase "the installed station"
help=$(in_root station --help) || fail "station --help failed"
has "$help" "^Usage: station" "station --help"
[[ $(in_root stat -c '%U:%G %a' /var/lib/station) == "root:plugdev 2775" ]] ||
    fail "/var/lib/station: $(in_root stat -c '%U:%G %a' /var/lib/station)"
cmp "$root/var/lib/station/padset.ini" "$top/docs/examples/padset.ini" || fail "no sample padset.ini in /var/lib/station"
has "$(grep -E '^(Exec|Path)=' "$root/usr/share/applications/station.desktop")" "Path=/var/lib/station" "menu entry"
# An operator (in plugdev, as the README asks) starts the station in its data
# folder: the pictures and the font are found from the installed files (a
# missing picture would stop it at an error box; the timeout catches that).
in_root useradd -m -G plugdev lineop
in_root runuser -u lineop -- sh -c 'cd /var/lib/station && touch write-test && rm write-test' ||
    fail "an operator in plugdev cannot write in /var/lib/station"
in_root runuser -u lineop -- env QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    sh -c 'cd /var/lib/station && timeout 60 station --virtual-pad --click-free-mode --click-start \
        --quit-after 1500 --screenshot /tmp/station.png' >"$work/station.log" 2>&1 ||
    { cat "$work/station.log"; fail "the installed station did not run"; }
[[ -s $root/tmp/station.png ]] || fail "the installed station saved no screenshot"
# The same window from the build folder, in a folder with the same settings:
# the installed program draws it pixel for pixel (its pictures and font are
# the packaged ones).
mkdir "$work/station-here"
cp "$top/docs/examples/padset.ini" "$work/station-here/"
(cd "$work/station-here" && QT_QPA_PLATFORM=offscreen SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 "$build/src/platform/linux/station" --virtual-pad --click-free-mode --click-start \
    --quit-after 1500 --screenshot "$work/station-here.png") >/dev/null 2>&1 ||
    fail "the station of the build folder did not run"
differ=$(compare -metric AE "$work/station-here.png" "$root/tmp/station.png" null: 2>&1) || true
[[ $differ == 0 ]] ||
    fail "the installed station's window differs from the build's in $differ pixels"

phase "the installed station-results"
help=$(in_root station-results --help) || fail "station-results --help failed"
has "$help" "^Usage: station-results" "station-results --help"
in_root getent passwd station-results >/dev/null || fail "no user station-results"
uid=$(in_root id -u station-results)
((uid < 1000)) || fail "station-results is not a system user (uid $uid)"
[[ $(in_root stat -c '%U:%G' /var/lib/station-results) == "station-results:station-results" ]] ||
    fail "/var/lib/station-results: $(in_root stat -c '%U:%G' /var/lib/station-results)"
# A station's folder after one tested unit, written by the station itself.
station_dir=$root/srv/line1/st1
mkdir -p "$station_dir"
cp "$top/docs/examples/padset.ini" "$station_dir/"
"$build/station-sim" "$top/docs/examples/demo.sim" --dir "$station_dir" --out "$work/sim" \
    --start 2026-12-15T09:00:00 >/dev/null || fail "station-sim failed"
chmod -R a+rX "$root/srv"
echo "folder = /srv/line1/st1" >>"$root/etc/station-results/station-results.conf"
# What station-results-ingest.service runs, as it runs it.
ingest() {
    in_root runuser -u station-results -- sh -c 'cd /var/lib/station-results &&
        /usr/lib/station-results/station-results-service ingest' 2>&1
}
out=$(ingest) || fail "the ingest service command failed: $out"
echo "$out"
has "$out" "/srv/line1/st1 \(station [^)]*\): 1 new" "first ingest"
out=$(ingest) || fail "the second ingest failed: $out"
has "$out" "/srv/line1/st1 \(station [^)]*\): 0 new" "second ingest"
results() {
    in_root runuser -u station-results -- station-results --db /var/lib/station-results/results.db "$@" 2>&1
}
out=$(results summary) || fail "summary failed: $out"
echo "$out" | head -n 12
has "$out" "[Uu]nits tested[^0-9]*1([^0-9]|$)" "summary"
out=$(results unit 3F2A9C) || fail "unit failed: $out"
has "$out" "3F2A9C" "unit 3F2A9C"
out=$(results dashboard /tmp/line.html) || fail "dashboard failed: $out"
grep -q "Chart" "$root/tmp/line.html" || fail "the dashboard has no Chart.js from libjs-chart.js"

phase "purge"
in_root apt-get purge -y station station-results >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "apt-get purge failed"; }
for f in /usr/bin/station /usr/bin/station-results /lib/systemd/system/station-results.service \
    /lib/udev/rules.d/70-station-controller.rules /etc/station-results/station-results.conf; do
    [[ ! -e $root$f ]] || fail "$f is left after the purge"
done
# The line's data stays: the station's settings, the results database.
[[ -f $root/var/lib/station/padset.ini ]] || fail "the purge removed /var/lib/station/padset.ini"
[[ -f $root/var/lib/station-results/results.db ]] || fail "the purge removed the results database"

phase "done"
