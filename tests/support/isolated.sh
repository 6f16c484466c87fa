#!/usr/bin/env bash
# Runs one test command with its own temporary HOME and XDG directories, a
# private session bus and an unlocked throw-away keyring, so no test touches the
# user's. With --no-keyring first there is no session bus at all (its address
# leads nowhere): a test that needs the keyring without asking for it fails at
# once, and the command is spared the bus and keyring start-up.
set -euo pipefail

keyring=1
if [[ ${1-} == --no-keyring ]]; then
  keyring=0
  shift
fi

# A daemon started below must not inherit a caller's descriptors (a held lock, a pipe).
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  if [[ $n =~ ^[0-9]+$ ]] && ((n > 2)); then eval "exec $n>&-" 2>/dev/null || true; fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export PIXORRA_TEST_ISOLATED=1 HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="${TMPDIR:-/tmp}"

# Not exec: the trap above removes the directories afterwards.
if ((keyring)); then
  "$(dirname "$0")/keyring_session.sh" "$@"
else
  DBUS_SESSION_BUS_ADDRESS="unix:path=$root/runtime/no-session-bus" "$@"
fi
