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
  # The daemon can return before it owns its bus name; a call made then starts a
  # second daemon through bus activation and may hang. Wait for the name.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
  done
  exec "$@"' sh "$@"
