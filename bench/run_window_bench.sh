#!/usr/bin/env bash
# Builds the app and the window benchmark, then runs it in a virtual display
# with a private session bus, keyring and home.
#   bench/run_window_bench.sh [--rounds N] [--idle-ms MS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORRA_BUILD_BENCH=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target window_bench
exec tests/support/isolated.sh xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/window_bench "$@"
