#!/usr/bin/env bash
# Runs a command with the project's own Node and npm (pinned by the lock file
# here) first on PATH, fetching them from the npm registry when they are missing
# or older than the lock. Any npm can fetch them (Debian's is enough); the
# system's Node never runs the page's tool-chain, so every machine builds and
# tests the page with the same Node.
#   tools/node/run.sh <command> [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$here/node_modules/.bin

# The binary of this machine's architecture (some npm releases link no
# node_modules/.bin/node for it).
node_dir() {
  local dir
  for dir in "$here"/node_modules/node-linux-*/bin; do
    [[ -x $dir/node ]] && { echo "$dir"; return; }
  done
  return 1
}

stale() {
  ! node_dir >/dev/null || [[ ! -x $bin/npm || ! -f $here/node_modules/.package-lock.json ||
    $here/package-lock.json -nt $here/node_modules/.package-lock.json ]]
}

if stale; then
  # Two builds configuring at once fetch once.
  exec 9>"$here/.fetch.lock"
  flock -w 900 9 || { echo "node: another fetch of tools/node holds the lock" >&2; exit 1; }
  if stale; then
    npm=$(command -v npm) || {
      echo "node: npm is needed once to fetch the project's Node from the npm registry (sudo apt install npm)" >&2
      exit 1
    }
    echo "node: fetching the project's Node and npm into tools/node (npm ci)" >&2
    (cd "$here" && "$npm" ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2
    node_dir >/dev/null || { echo "node: the npm registry has no Node of ours for $(uname -m)" >&2; exit 1; }
  fi
  exec 9>&-
fi
# Like Debian's own Node, trust the system's certificate store (/etc/ssl), so
# that a CA the administrator added (a network that inspects TLS) serves both.
export NODE_OPTIONS="--use-openssl-ca${NODE_OPTIONS:+ $NODE_OPTIONS}"
PATH=$(node_dir):$bin:$PATH exec "$@"
