#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every
# test (ctest), then a short bounded fuzzing smoke of the argument readers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --parallel "$(nproc)" --output-on-failure --timeout 600
bash scripts/fuzz.sh "${PIXORRA_FUZZ_SECONDS:-20}"
