#!/usr/bin/env bash
# slowest.sh on a run with many test cases: it prints ten of each and ends with
# status 0 (the test command stops on any other status).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-slowest.XXXXXX")
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/Testing" "$build/tests/reports"
{
  echo '<testsuite name="(empty)" tests="40">'
  for t in $(seq 40); do
    printf '\t<testcase name="test_%d" classname="test_%d" time="%d.5" status="run">\n\t\t<system-out>x</system-out>\n\t</testcase>\n' \
      "$t" "$t" "$t"
  done
  echo '</testsuite>'
} >"$build/Testing/ctest-results.xml"
# Far more output than a pipe holds, so whatever stops reading early is seen.
for r in $(seq 20); do
  for c in $(seq 2000); do
    printf '    <testcase name="Case%d" file="x.cpp" line="1" status="run" result="completed" time="%d.%03d" timestamp="t" classname="Suite%d" />\n' \
      "$c" "$((c % 97))" "$r" "$r"
  done >"$build/tests/reports/test_$r.xml"
done
status=0
out=$(bash "$here/slowest.sh" "$build") || status=$?
((status == 0)) || { echo "slowest.sh ended with status $status" >&2; exit 1; }
[[ $(grep -c ' s  test_[0-9]*$' <<<"$out") == 10 ]] || { echo "not ten ctest lines:"$'\n'"$out" >&2; exit 1; }
[[ $(grep -c ' s  test_[0-9]*  Suite' <<<"$out") == 10 ]] || { echo "not ten case lines:"$'\n'"$out" >&2; exit 1; }
[[ $(sed -n 2p <<<"$out") == "    40.50 s  test_40" ]] || { echo "the slowest test is not first:"$'\n'"$out" >&2; exit 1; }
