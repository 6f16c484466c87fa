#!/usr/bin/env bash
# Checks that every test set of the source tree is registered with ctest: a set
# left out at configure time (an install that failed, a folder the build no
# longer sees) fails the run instead of passing unseen. Reads `ctest -N`.
#   ctest --test-dir build -N | test_sets.sh <source dir>
set -euo pipefail
src=$1
registered=$(sed -n 's/^ *Test *#[0-9]*: //p')
# One test each, registered by name.
expected=(ui_unit layering layering_forms slowest_report test_sets_check package_deb e2e_window_late_reply)
# A test binary per folder of unit tests (run as one test or as shards).
for dir in "$src"/tests/*/; do
  name=${dir%/}
  name=${name##*/}
  case $name in support | e2e | fixtures | helpers) continue ;; esac
  if [[ -n $(find "$dir" -name '*_test.cpp' -print -quit) ]]; then expected+=("test_$name"); fi
done
# A window test per file, a corpus replay per fuzz target.
for file in "$src"/tests/e2e/*.test.mjs; do
  file=${file##*/}
  expected+=("e2e_window_${file%.test.mjs}")
done
for file in "$src"/fuzz/*_fuzz.cpp; do
  file=${file##*/}
  expected+=("fuzz_${file%_fuzz.cpp}_corpus")
done
missing=()
lines=$'\n'$registered$'\n'
for name in "${expected[@]}"; do
  [[ $lines == *$'\n'$name$'\n'* || $lines == *$'\n'${name}_shard0$'\n'* ]] || missing+=("$name")
done
if ((${#missing[@]})); then
  echo "test sets: not registered with ctest: ${missing[*]}" >&2
  exit 1
fi
echo "test sets: all ${#expected[@]} registered"
