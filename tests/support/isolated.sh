#!/usr/bin/env bash
# Runs one test command with its own temporary HOME and XDG directories, a private
# session bus and an unlocked throw-away keyring, so no test touches the user's.
set -euo pipefail

# A daemon started below must not inherit a caller's descriptors (a held lock, a pipe).
for fd in /proc/$$/fd/*; do
  n=${fd##*/}
  if [[ $n =~ ^[0-9]+$ ]] && ((n > 2)); then eval "exec $n>&-" 2>/dev/null || true; fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-test.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="${TMPDIR:-/tmp}"
unset DBUS_SESSION_BUS_ADDRESS

# The keyring runs in the foreground of this session so that it ends with the test.
dbus-run-session -- sh -c '
  printf "throwaway" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  i=0
  while [ $i -lt 200 ]; do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.05
    i=$((i + 1))
  done
  status=0
  "$@" || status=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit $status' sh "$@" 2> >(grep -v "Failed to set fd limit" >&2)
