#!/usr/bin/env bash
# The layering check against a small source tree, one include at a time: every
# spelling that reaches a module above (or the program's entry) fails it, the
# includes a module may make pass.
#   check_layers_test.sh <tools/check_layers.sh>
set -uo pipefail
check=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/layers-test.XXXXXX")
trap 'rm -rf "$root"' EXIT

# util (low) and platform (high), the program's entry at the top, and one
# allowed include the case's file is judged beside.
make_tree() {
  rm -rf "$root/src"
  mkdir -p "$root/src/util" "$root/src/platform"
  touch "$root/src/util/text.h" "$root/src/platform/opener.h" "$root/src/lib.h"
  echo '#include "util/text.h"' >"$root/src/platform/opener.cpp"
}

failed=0
# file, include line, expected outcome (pass or fail)
while IFS='|' read -r file line expected; do
  [[ -z $file ]] && continue
  make_tree
  printf '%s\n' "$line" >"$root/src/$file"
  if bash "$check" "$root/src" >"$root/out" 2>&1; then got=pass; else got=fail; fi
  if [[ $got != "$expected" ]]; then
    echo "FAILED: $file with '$line': expected $expected, got $got"
    sed 's/^/  /' "$root/out"
    failed=1
  fi
done <<'CASES'
util/a.cpp|#include "platform/opener.h"|fail
util/a.cpp|#include <platform/opener.h>|fail
util/a.cpp|#include "../platform/opener.h"|fail
util/a.cpp|#include "lib.h"|fail
util/a.h|  #  include   <platform/opener.h>|fail
util/a.cpp|#include "./../util/../platform/opener.h"|fail
util/a.cpp|#include "text.h"|pass
util/a.cpp|#include "util/text.h"|pass
util/a.cpp|#include <vector>|pass
util/a.cpp|#include "opener.h"|pass
platform/a.cpp|#include "../util/text.h"|pass
platform/a.cpp|#include <util/text.h>|pass
platform/a.cpp|#include "opener.h"|pass
lib.cpp|#include "platform/opener.h"|pass
CASES

if ((failed)); then exit 1; fi
echo "layering check: every include form judged as expected"
