#!/usr/bin/env bash
# Installs what the program needs (asking for sudo for that alone), builds only
# the program into build-app/ and starts it as you, so that the vault and the
# keys are yours: ~/.local/share/Pixorra and your keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -eq 0 ]]; then
  echo "start: run this as the user who will use Pixorra, not as root (the vault and the keys would be" \
    "root's); it asks for sudo itself to install packages" >&2
  exit 1
fi
bash scripts/install-deps.sh --program
cmake -S . -B build-app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXORRA_BUILD_TESTS=OFF >/dev/null
cmake --build build-app --target pixorra --parallel "$(nproc)"
exec ./build-app/pixorra "$@"
