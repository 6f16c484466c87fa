#!/usr/bin/env bash
# Runs every *.test.mjs here against the real app in one Xvfb display of its
# own, with a private HOME/XDG (each app session gets fresh directories, a
# session bus and a throw-away keyring of its own below that HOME).
#   run.sh <path of the pixorra executable> <artefact directory> [test files...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
app=$(realpath "$1")
artifacts=$2
shift 2
mkdir -p "$artifacts"
if [[ ! -d $here/node_modules/selenium-webdriver ]]; then
  echo "e2e: node_modules missing; build first (the build runs npm ci in tests/e2e)" >&2
  exit 1
fi
tests=("$@")
if ((${#tests[@]} == 0)); then tests=("$here"/*.test.mjs); fi
export PIXORRA_APP="$app" PIXORRA_E2E_ARTIFACTS=$(realpath "$artifacts")
exec "$here/../support/isolated.sh" --no-keyring "$here/with_display.sh" \
  node --test --test-concurrency=1 "${tests[@]}"
