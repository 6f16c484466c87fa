#!/usr/bin/env bash
# Builds the argument-reader fuzz target with AFL++ and fuzzes it for the given
# number of seconds (default 20; give more for a hardening run). Fails if AFL++
# finds a crash or a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=build-fuzz
# afl-g++ in GCC mode: Debian 12's afl-g++-fast plugin refuses its own GCC 12.2 ("incompatible versions").
export AFL_QUIET=1 AFL_CC_COMPILER=GCC
# The target's own build (fuzz/CMakeLists.txt) decides what to rebuild.
if [[ ! -f $out/build.ninja ]]; then
  CXX=afl-g++ cmake -S fuzz -B "$out" -G Ninja >/dev/null
fi
if ! log=$(cmake --build "$out" 2>&1); then
  echo "$log"
  exit 1
fi
rm -rf "$out/findings"
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 \
  AFL_SKIP_BIN_CHECK=0 AFL_BENCH_UNTIL_CRASH=1
afl-fuzz -V "$seconds" -i fuzz/corpus -o "$out/findings" -- "$out/fuzz_arguments" @@ >"$out/afl.log" 2>&1 || {
  tail -n 30 "$out/afl.log"
  exit 1
}
crashes=$(find "$out/findings" -path '*crashes/id*' | wc -l)
hangs=$(find "$out/findings" -path '*hangs/id*' | wc -l)
execs=$(grep -h '^execs_done' "$out"/findings/*/fuzzer_stats | awk '{print $3}' | head -n1)
echo "fuzz smoke: ${execs:-0} executions in ${seconds}s, $crashes crashes, $hangs hangs"
if ((crashes + hangs > 0)); then
  find "$out/findings" -path '*crashes/id*' -o -path '*hangs/id*' | head
  exit 1
fi
