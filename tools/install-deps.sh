#!/usr/bin/env bash
# Installs what the station needs to build, run and test on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libxcb1-dev libxcb-shm0-dev libsdl2-dev libudev-dev umockdev libumockdev-dev
  fonts-wine xvfb xauth imagemagick
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix nsis wine wine64 pulseaudio pulseaudio-utils
  libsqlite3-dev libpqxx-dev zlib1g-dev libdeflate-dev nlohmann-json3-dev libsimdjson-dev libjs-chart.js postgresql chromium libcli11-dev
  libcpp-httplib-dev
  dpkg-dev file lintian mmdebstrap systemd udev
  python3 iproute2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm (the line page's browser test): the machine's own when it
# has them (a NodeSource nodejs carries its own npm and conflicts with
# Debian's npm package), else Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# puppeteer-core (no browser of its own: the tests drive Debian's chromium)
# for the line page's browser test, exactly as its lock file pins it.
browser_tests=$(cd "$(dirname "$0")/.." && pwd)/tools/station-results/tests/browser
if [[ ! -f $browser_tests/node_modules/.package-lock.json ||
  $browser_tests/package-lock.json -nt $browser_tests/node_modules/.package-lock.json ]]; then
  (cd "$browser_tests" && npm ci --ignore-scripts --no-audit --no-fund)
fi
