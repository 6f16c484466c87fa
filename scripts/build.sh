#!/usr/bin/env bash
# Configures and builds the app, the tests and the page into build/, with
# compiler warnings as errors (the start command's build keeps them warnings).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORRA_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build --parallel "$(nproc)"
