#!/usr/bin/env bash
# Builds the benchmarks and runs every one (or those named), each in a
# throw-away HOME with its own session bus and keyring (the window benchmarks in
# a virtual display), then prints one table: each measure beside its reference,
# the median of the per-round ratios, their spread (lowest-highest), the goal,
# whether the median meets it and the load average while it ran. Each benchmark
# times its sides in turns (A B A B ...) after an untimed warm-up; a reference
# that fails invalidates its benchmark. Not part of the tests: it takes several
# minutes, and figures taken while the machine is busy are noisy (compare the
# spread and the load).
#   bench/run.sh [--rounds N] [--vault-mib N] [benchmark ...]
set -euo pipefail
cd "$(dirname "$0")/.."
all=(thumbnail vault_list backup video_export x_upload window vault_window stream_window)

usage() {
  cat <<EOF
usage: bench/run.sh [--rounds N] [--vault-mib N] [benchmark ...]
  --rounds N      timed rounds per comparison (each benchmark has its own default)
  --vault-mib N   size of the backup benchmark's vault (default 256)
  benchmarks: ${all[*]} (default: all)
EOF
}

selected=()
while (($#)); do
  case $1 in
    --rounds) export PIXORRA_BENCH_ROUNDS=$2; shift 2 ;;
    --vault-mib) export PIXORRA_BENCH_VAULT_MIB=$2; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *)
      if [[ " ${all[*]} " != *" $1 "* ]]; then
        usage >&2
        exit 2
      fi
      selected+=("$1")
      shift
      ;;
  esac
done
((${#selected[@]})) || selected=("${all[@]}")

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORRA_BUILD_BENCH=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target benchmarks

# Inputs that take minutes to make (the export benchmark's 10-minute clip) are
# kept here between runs.
export PIXORRA_BENCH_CACHE=${PIXORRA_BENCH_CACHE:-$PWD/build/bench/cache}
work=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
for name in "${selected[@]}"; do
  # Figures taken on a busy machine are slower and spread wider: the load
  # average (1, 5, 15 minutes) goes with them.
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  command=("build/bench/${name}_bench")
  [[ $name == window || $name == vault_window || $name == stream_window ]] && command=(xvfb-run -a -s "-screen 0 1920x1200x24" "${command[@]}")
  # The command runs on a worker thread and raw SQLite on the main one; on a
  # virtual machine two CPUs can differ in speed for whole runs (seen: the
  # worker's side 2x slower for a run, then not), so both sides share one CPU.
  [[ $name == vault_list ]] && command=(taskset -c "$(($(nproc) - 1))" "${command[@]}")
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  if tests/support/isolated.sh "${command[@]}" >"$work/$name.out"; then
    # Each row carries the 1-minute load average from its benchmark's start to its end.
    load="$load_before-$(cut -d' ' -f1 /proc/loadavg)"
    { grep '^bench-row' "$work/$name.out" || true; } | sed "s/\$/\t$load/" >>"$work/rows"
  else
    failed=1
    printf 'bench-row\t%s\t(failed: see its messages above)\t-\t-\t-\t-\t-\tFAILED\t-\n' "$name" >>"$work/rows"
  fi
done

echo
awk -F'\t' '
  { for (i = 2; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END {
    split("benchmark|measure|ours|reference|ratio|spread|goal|verdict|load", head, "|")
    for (i = 2; i <= 10; i++) if (length(head[i - 1]) > width[i]) width[i] = length(head[i - 1])
    line = ""
    for (i = 2; i <= 10; i++) line = line sprintf("%-*s  ", width[i], head[i - 1])
    sub(/ +$/, "", line)
    print line
    for (r = 1; r <= NR; r++) {
      line = ""
      for (i = 2; i <= 10; i++) line = line sprintf("%-*s  ", width[i], cell[r, i])
      sub(/ +$/, "", line)
      print line
    }
  }' "$work/rows"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$failed"
