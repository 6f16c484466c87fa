#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every
# test (ctest), then a short bounded fuzzing smoke of the argument readers.
# Prints each phase's time and the load it ran at, and the whole run's.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
times=()
# Runs a phase and notes its time, also when it fails.
phase() {
  local name=$1 begun=$SECONDS status=0
  local load_before
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  shift
  "$@" || status=$?
  times+=("$(printf '%-8s %4d s  (load %s, then %s)' "$name" $((SECONDS - begun)) "$load_before" \
    "$(cut -d' ' -f1 /proc/loadavg)")")
  return "$status"
}
report() {
  echo "Phases:"
  printf '  %s\n' "${times[@]}"
  echo "Whole run: $((SECONDS - started)) s on $(nproc) processors"
}
trap report EXIT

run_ctest() {
  rm -rf build/tests/reports
  local status=0
  ctest --test-dir build --parallel "$(nproc)" --output-on-failure --timeout 600 || status=$?
  bash tests/support/slowest.sh build
  return "$status"
}

phase deps bash scripts/install-deps.sh
phase build bash scripts/build.sh
phase ctest run_ctest
phase fuzz bash scripts/fuzz.sh "${PIXORRA_FUZZ_SECONDS:-20}"
