#!/usr/bin/env bash
# Builds every fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer straight from the core sources it needs, runs each
# for a bounded time from its seed corpus, and fails on any crash, failed
# check or sanitizer report.
#
#   bash fuzz/run-fuzzers.sh              # every target, FUZZ_SECONDS (12) each
#   FUZZ_SECONDS=60 bash fuzz/run-fuzzers.sh report_fuzzer
#
# Nothing is written into the repository: new corpus entries, crash inputs
# and logs go to a temporary folder, which is kept (and named) when a target
# fails.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-12}
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Werror -I src)

declare -A sources=(
  [profile_reader_fuzzer]="src/format/profile_reader.cpp"
  [report_fuzzer]="src/report/report.cpp src/format/report_format.cpp"
  [script_fuzzer]="src/platform/sim/script.cpp"
  [device_text_fuzzer]="src/device/device_text.cpp src/device/purge.cpp"
)
targets=("$@")
((${#targets[@]})) || targets=(profile_reader_fuzzer report_fuzzer script_fuzzer device_text_fuzzer)

work=$(mktemp -d /tmp/station-fuzz.XXXXXX)
failed=0

# Build all targets side by side.
pids=()
for t in "${targets[@]}"; do
  [[ -n ${sources[$t]:-} ]] || { echo "fuzz $t: unknown target"; exit 2; }
  # shellcheck disable=SC2086
  "$cxx" "${flags[@]}" "fuzz/$t.cpp" ${sources[$t]} -o "$work/$t" >"$work/$t.build.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: BUILD FAILED"
    cat "$work/${targets[$i]}.build.log"
    failed=1
  fi
done
((failed == 0)) || { echo "fuzz: build logs in $work"; exit 1; }

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {
  local t=$1
  mkdir -p "$work/$t.corpus"
  # New entries go to the first (temporary) folder; the seeds are only read.
  "$work/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" "$work/$t.corpus" "fuzz/corpus/$t" >"$work/$t.log" 2>&1
  echo $? >"$work/$t.rc"
}
# As many targets at a time as there are processors.
parallel=$(nproc 2>/dev/null || echo 1)
for ((i = 0; i < ${#targets[@]}; i += parallel)); do
  for t in "${targets[@]:i:parallel}"; do run "$t" & done
  wait
done
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t.rc")
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' | tail -1)
  if ((rc == 0)) && ! grep -q 'ERROR: \(Address\|Undefined\|Leak\)Sanitizer\|runtime error:' "$work/$t.log"; then
    echo "fuzz $t: ok, ${runs:-?} inputs in ${seconds} s, $(ls "fuzz/corpus/$t" | wc -l) seeds + $(ls "$work/$t.corpus" | wc -l) new inputs"
  else
    failed=1
    echo "fuzz $t: FAILED (exit $rc)"
    grep -m 1 -A 30 'check failed\|ERROR:\|runtime error:\|deadly signal' "$work/$t.log" | head -60
    ls "$work/$t-"* 2>/dev/null | sed 's/^/  crash input: /'
  fi
done

if ((failed)); then
  echo "fuzz: logs and inputs kept in $work"
  exit 1
fi
rm -rf "$work"
