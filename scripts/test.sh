#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every
# test (ctest), then a short bounded fuzzing smoke of the argument readers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
rm -rf build/tests/reports
status=0
ctest --test-dir build --parallel "$(nproc)" --output-on-failure --timeout 600 || status=$?
bash tests/support/slowest.sh build
((status == 0)) || exit "$status"
bash scripts/fuzz.sh "${PIXORRA_FUZZ_SECONDS:-20}"
