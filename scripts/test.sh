#!/usr/bin/env bash
# Installs what the build and the tests need, builds everything and runs every
# test (ctest) with a short bounded fuzzing smoke of the argument readers beside
# it. Prints each phase's time and the load it ran at, and the whole run's.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
times=()
load() { cut -d' ' -f1 /proc/loadavg; }
# Notes a phase: its name, seconds and the load it began at.
note_phase() {
  times+=("$(printf '%-20s %4d s  (load %s, then %s)' "$1" "$2" "$3" "$(load)")")
}
# Runs a phase and notes its time, also when it fails.
phase() {
  local name=$1 begun=$SECONDS before status=0
  before=$(load)
  shift
  "$@" || status=$?
  note_phase "$name" $((SECONDS - begun)) "$before"
  return "$status"
}
report() {
  echo "Phases:"
  printf '  %s\n' "${times[@]}"
  echo "Whole run: $((SECONDS - started)) s on $(nproc) processors"
}
trap report EXIT

phase deps bash scripts/install-deps.sh
phase build bash scripts/build.sh
# A test set the configure left out fails the run here, before any test runs.
ctest --test-dir build -N | bash tests/support/test_sets.sh .

# The fuzz smoke keeps one processor busy for its time; the tests leave that
# much free for long stretches, so it runs beside them.
rm -rf build/tests/reports
fuzz_log=build/fuzz-smoke.log
fuzz_before=$(load)
(
  begun=$SECONDS status=0
  bash scripts/fuzz.sh "${PIXORRA_FUZZ_SECONDS:-20}" >"$fuzz_log" 2>&1 || status=$?
  echo $((SECONDS - begun)) >"$fuzz_log.seconds"
  exit "$status"
) &
fuzz=$!

ctest_status=0
phase ctest ctest --test-dir build --parallel "$(nproc)" --output-on-failure --timeout 600 --no-tests=error \
  --output-junit "$PWD/build/Testing/ctest-results.xml" ||
  ctest_status=$?
bash tests/support/slowest.sh build

fuzz_status=0
wait "$fuzz" || fuzz_status=$?
note_phase "fuzz (beside ctest)" "$(cat "$fuzz_log.seconds")" "$fuzz_before"
cat "$fuzz_log"
((ctest_status == 0)) || exit "$ctest_status"
exit "$fuzz_status"
