#!/usr/bin/env bash
# Runs one test command with its own temporary HOME and XDG directories, a private
# session bus and an unlocked throw-away keyring, so no test touches the user's.
set -euo pipefail
root=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="${TMPDIR:-/tmp}"
unset DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- sh -c '
  printf "throwaway" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec "$@"' sh "$@"
