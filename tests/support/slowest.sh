#!/usr/bin/env bash
# Prints the slowest ctest tests of the last run in a build tree and the
# slowest test cases inside the gtest binaries (from their XML reports).
#   slowest.sh <build dir> [how many, default 10]
set -uo pipefail
build=$1
count=${2:-10}
log=$build/Testing/Temporary/LastTest.log
if [[ -f $log ]]; then
  echo "Slowest tests (ctest):"
  awk '/^[0-9]+\/[0-9]+ Testing: / { name = $3 } /^Test time = / { printf "%9.2f s  %s\n", $4, name }' "$log" |
    sort -rn | head -n "$count"
fi
shopt -s nullglob
reports=("$build"/tests/reports/*.xml)
if ((${#reports[@]})); then
  echo "Slowest test cases (inside the gtest binaries):"
  for report in "${reports[@]}"; do
    binary=$(basename "$report" .xml)
    sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".* classname="\([^"]*\)".*/\2 \3.\1/p' "$report" |
      awk -v binary="$binary" '{ printf "%9.3f s  %s  %s\n", $1, binary, $2 }'
  done | sort -rn | head -n "$count"
fi
