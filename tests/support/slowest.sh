#!/usr/bin/env bash
# Prints the slowest ctest tests of the test command's run in a build tree (its
# JUnit report; ctest's own LastTest.log is rewritten by any ctest call made
# meanwhile, a test's listing of the tests among them) and the slowest test
# cases inside the gtest binaries (from their XML reports).
#   slowest.sh <build dir> [how many, default 10]
set -uo pipefail
build=$1
count=${2:-10}
results=$build/Testing/ctest-results.xml
# The first lines of its input, read to the end: head would stop reading, and
# sort would then end on SIGPIPE, which pipefail makes this script's status.
first() { awk -v n="$1" 'NR <= n'; }
if [[ -f $results ]]; then
  echo "Slowest tests (ctest):"
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".*/\2 \1/p' "$results" |
    awk '{ printf "%9.2f s  %s\n", $1, $2 }' | sort -rn | first "$count"
fi
shopt -s nullglob
reports=("$build"/tests/reports/*.xml)
if ((${#reports[@]})); then
  echo "Slowest test cases (inside the gtest binaries):"
  for report in "${reports[@]}"; do
    binary=$(basename "$report" .xml)
    sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.]*\)".* classname="\([^"]*\)".*/\2 \3.\1/p' "$report" |
      awk -v binary="$binary" '{ printf "%9.3f s  %s  %s\n", $1, binary, $2 }'
  done | sort -rn | first "$count"
fi
