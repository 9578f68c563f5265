#!/usr/bin/env bash
# Runs station-sim on every script of tests/scenarios and docs/examples and
# writes what it produced (JSON, PNG, report, archives) into one folder per
# script, so that two builds can be compared byte for byte:
#
#   tools/check-sim-golden.sh BUILD_DIR OUT_DIR       # record
#   diff -r OUT_A OUT_B                               # compare
#
# Scripts run in a fresh working directory each; the files a scenario names
# in "# file NAME = TEXT" comments are put there first, as the scenario tests do.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$1
out=$2
sim="$build/station-sim"
[[ -x $sim ]] || { echo "no station-sim in $build" >&2; exit 2; }
rm -rf "$out"
mkdir -p "$out"
for script in "$repo"/tests/scenarios/*.sim "$repo"/docs/examples/*.sim "$repo"/bench/*.sim; do
  name=$(basename "$(dirname "$script")")-$(basename "$script" .sim)
  dir="$out/$name"
  # The working directory's path shows in the purge's command lines, so
  # every run uses the same one and its files are moved out afterwards.
  work=/tmp/station-golden-work
  rm -rf "$work"
  mkdir -p "$dir" "$work"
  while IFS= read -r line; do
    printf '%b' "${line#* = }" >"$work/${line%% = *}"
  done < <(sed -n 's/^# file //p' "$script")
  # The demo session runs with the sample settings, as run-station.sh does.
  if [[ $script == */docs/examples/* ]]; then cp "$repo/docs/examples/padset.ini" "$work/"; fi
  status=0
  "$sim" "$script" --dir "$work" --out "$dir/out" >"$dir/stdout" 2>"$dir/stderr" || status=$?
  mv "$work" "$dir/work"
  echo "$status" >"$dir/status"
done
echo "recorded $(ls "$out" | wc -l) scripts into $out"
