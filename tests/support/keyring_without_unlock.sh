#!/usr/bin/env bash
# A private session bus whose keyring daemon has no unlocked keyring: with "none" the
# desktop has never made one, with "locked" one exists but is locked. There is no
# display, so the daemon's password prompt cannot open: as if the user cancelled it.
# With "absent" no keyring runs at all and the bus knows of none to start (a desktop
# without gnome-keyring). Prints the bus's address, then keeps the bus (and the
# daemon) running until its standard input closes.
#   keyring_without_unlock.sh none|locked|absent <empty directory for the keyring's files>
set -euo pipefail
mode=$1
dir=$2
mkdir -p "$dir/data" "$dir/runtime"
chmod 700 "$dir/runtime"
export XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/runtime
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The usual session bus starts a keyring on the first call for one, where one is installed;
# this one has no such services to start.
bus=()
if [ "$mode" = absent ]; then
  cat >"$dir/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  bus=(--config-file="$dir/session.conf")
fi

exec dbus-run-session "${bus[@]}" -- sh -c '
  keyring_up() {
    i=0
    while [ $i -lt 200 ]; do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && return 0
      sleep 0.05
      i=$((i + 1))
    done
    echo "the keyring daemon did not start" >&2
    exit 1
  }
  if [ "$1" = absent ]; then
    echo "$DBUS_SESSION_BUS_ADDRESS"
    exec cat >/dev/null
  fi
  if [ "$1" = locked ]; then
    # A first run makes the login keyring with a password; the next one starts with it locked.
    printf "a password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    first=$!
    keyring_up
    kill "$first"
    wait "$first" 2>/dev/null || true
    [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] || { echo "no login keyring was made" >&2; exit 1; }
  fi
  gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
  keyring=$!
  keyring_up
  echo "$DBUS_SESSION_BUS_ADDRESS"
  cat >/dev/null
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null || true' sh "$mode" 2> >(grep -v -e "Failed to set fd limit" -e "cannot open display" -e "^$" -e "Gtk-WARNING" -e "dbus-daemon\[" >&2)
