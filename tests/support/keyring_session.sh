#!/usr/bin/env bash
# Runs one command on a private session bus with an unlocked throw-away
# keyring. The keyring's files live under $XDG_DATA_HOME/keyrings, so a later
# run with the same XDG_DATA_HOME finds the secrets stored before.
set -euo pipefail
unset DBUS_SESSION_BUS_ADDRESS

# The keyring runs in the foreground of this session so that it ends with the command.
exec dbus-run-session -- sh -c '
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
