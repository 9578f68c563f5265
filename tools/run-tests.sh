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

# The steps run one after another, except the fresh Debian root of the
# package step: making it mostly waits for the mirror and dpkg, so it is made
# from the start, beside the native build (docs/performance.md, "What the
# test run costs"). The steps with browsers and servers keep the processors
# to themselves, so that their waits are never stretched by a compiler.
logs=$(mktemp -d /tmp/station-tests.XXXXXX)
debian_root=
cleanup() {
  if [[ -n $debian_root && -d $debian_root ]]; then
    # A root left by an interrupted run.
    [[ -n ${root_pid:-} ]] && kill "$root_pid" 2>/dev/null && wait "$root_pid" 2>/dev/null
    mountpoint -q "$debian_root" && { umount -R "$debian_root" || umount -l -R "$debian_root"; }
    mountpoint -q "$debian_root" || rm -rf --one-file-system "$debian_root"
  fi
  rm -rf --one-file-system "$logs"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The Debian root for the package step, made from the start: mmdebstrap
# mostly waits for the mirror and for dpkg.
if [[ -f packaging/debian/test-packages.sh ]]; then
  debian_root=$logs/debian-root
  (
    bash packaging/debian/test-packages.sh --make-root "$debian_root" >"$logs/debian-root.log" 2>&1
    echo $? >"$logs/debian-root.rc"
  ) &
  root_pid=$!
fi

native_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    nice -n 10 cmake --build build
}
native_tests() {
  ctest --test-dir build --output-on-failure -j "$jobs"
}
sanitized() {
  # The portable core, the simulated platform and the scenario runner. Line
  # tables only (-g1): the sanitizers' reports still name file and line, and
  # the compilers write a fraction of the debug information.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DSTATION_SANITIZE=ON \
    -DSTATION_WITH_QT=OFF -DSTATION_BENCH=OFF >/dev/null &&
    nice -n 10 cmake --build build-asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

debian_packages() {
  local i
  for ((i = 0; i < 1800; i++)); do [[ -f $logs/debian-root.rc ]] && break; sleep 1; done
  echo "--- the Debian root, made beside the native build: exit status $(cat "$logs/debian-root.rc" 2>/dev/null || echo "none (not finished)")"
  cat "$logs/debian-root.log"
  bash packaging/debian/test-packages.sh build --root "$debian_root"
}
step "native build" native_build
step "native tests" native_tests
step "sanitizer build and tests" sanitized
# station-results on a throw-away PostgreSQL server, its dashboard in Chromium.
[[ -f tools/station-results/tests/server_and_browser_test.sh ]] &&
  step "line results on PostgreSQL and Chromium" bash tools/station-results/tests/server_and_browser_test.sh build
# The Debian packages, installed into a fresh Debian 12 root (made from the
# start, above).
[[ -n $debian_root ]] && step "Debian packages" debian_packages
[[ -f fuzz/run-fuzzers.sh ]] && step "fuzz targets" bash fuzz/run-fuzzers.sh
[[ -f tests/win32/run_wine_tests.sh ]] && step "Windows build under Wine" bash tests/win32/run_wine_tests.sh

echo "$passed passed, $failed failed"
((failed == 0))
