#!/usr/bin/env bash
# Builds and runs every test: the core and scenario tests, the Linux station's
# tests, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# station-results on PostgreSQL and its dashboard in Chromium, the Debian
# packages installed into a fresh Debian 12 root, the fuzz targets for a
# bounded time, and the Windows build under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh || exit 1

passed=0
failed=0
step() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed"
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED"
  fi
}

export QT_QPA_PLATFORM=offscreen
export SDL_VIDEODRIVER=dummy
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/station-xdg.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
jobs=$(nproc)

native() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build build &&
    ctest --test-dir build --output-on-failure -j "$jobs"
}
sanitized() {
  # The portable core, the simulated platform and the scenario runner.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTATION_SANITIZE=ON -DSTATION_WITH_QT=OFF \
    -DSTATION_BENCH=OFF >/dev/null &&
    cmake --build build-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

step "native build and tests" native
step "sanitizer build and tests" sanitized
# station-results on a throw-away PostgreSQL server, its dashboard in Chromium.
[[ -f tools/station-results/tests/server_and_browser_test.sh ]] &&
  step "line results on PostgreSQL and Chromium" bash tools/station-results/tests/server_and_browser_test.sh build
# The Debian packages, installed into a fresh Debian 12 root.
[[ -f packaging/debian/test-packages.sh ]] && step "Debian packages" bash packaging/debian/test-packages.sh build
[[ -f fuzz/run-fuzzers.sh ]] && step "fuzz targets" bash fuzz/run-fuzzers.sh
[[ -f tests/win32/run_wine_tests.sh ]] && step "Windows build under Wine" bash tests/win32/run_wine_tests.sh

echo "$passed passed, $failed failed"
((failed == 0))
