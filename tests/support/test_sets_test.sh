#!/usr/bin/env bash
# The build registers every test set (test_sets.sh on this build's own list),
# and the check names a set that is left out.
#   test_sets_test.sh <ctest> <build dir> <source dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
listing=$("$1" --test-dir "$2" -N)
bash "$here/test_sets.sh" "$3" <<<"$listing"
for left_out in ui_unit test_json e2e_window_window fuzz_image_answer_corpus; do
  if out=$(grep -v ": $left_out\$" <<<"$listing" | bash "$here/test_sets.sh" "$3" 2>&1); then
    echo "the check passed without $left_out" >&2
    exit 1
  fi
  [[ $out == *" $left_out"* ]] || {
    echo "the check did not name $left_out: $out" >&2
    exit 1
  }
done
