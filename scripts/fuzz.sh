#!/usr/bin/env bash
# Builds the fuzz targets with AFL++ and fuzzes each for the given number of
# seconds (default 20; give more for a hardening run), one after the other:
#   fuzz.sh [SECONDS [TARGET...]]   targets: arguments json_stream image_answer (all by default)
# Fails if AFL++ finds a crash or a hang.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(arguments json_stream image_answer)
out=build-fuzz
# afl-g++ in GCC mode: Debian 12's afl-g++-fast plugin refuses its own GCC 12.2 ("incompatible versions").
export AFL_QUIET=1 AFL_CC_COMPILER=GCC
# The targets' own build (fuzz/CMakeLists.txt) decides what to rebuild; warnings are errors there too.
CXX=afl-g++ cmake -S fuzz -B "$out" -G Ninja -DPIXORRA_WARNINGS_AS_ERRORS=ON >/dev/null
if ! log=$(cmake --build "$out" 2>&1); then
  echo "$log"
  exit 1
fi
# A hang is an input still running after 5 s: the readers' targets read each
# input a few thousand times over, which a machine busy with the tests slows.
export AFL_NO_UI=1 AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_AFFINITY=1 \
  AFL_SKIP_BIN_CHECK=0 AFL_BENCH_UNTIL_CRASH=1 AFL_HANG_TMOUT=5000
status=0
for target in "${targets[@]}"; do
  if [[ ! -d fuzz/corpus/$target ]]; then
    echo "fuzz: no target $target" >&2
    exit 2
  fi
  findings=$out/findings/$target
  rm -rf "$findings"
  mkdir -p "$out/findings"
  if ! afl-fuzz -V "$seconds" -i "fuzz/corpus/$target" -o "$findings" -- "$out/fuzz_$target" @@ \
    >"$out/afl-$target.log" 2>&1; then
    tail -n 30 "$out/afl-$target.log"
    exit 1
  fi
  crashes=$(find "$findings" -path '*crashes/id*' | wc -l)
  hangs=$(find "$findings" -path '*hangs/id*' | wc -l)
  execs=$(grep -h '^execs_done' "$findings"/*/fuzzer_stats | awk '{print $3}' | head -n1)
  echo "fuzz smoke, $target: ${execs:-0} executions in ${seconds}s, $crashes crashes, $hangs hangs"
  if ((crashes + hangs > 0)); then
    find "$findings" -path '*crashes/id*' -o -path '*hangs/id*' | head
    status=1
  fi
done
exit "$status"
