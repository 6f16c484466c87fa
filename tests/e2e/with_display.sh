#!/usr/bin/env bash
# Runs a command with DISPLAY set to a new Xvfb server (1920x1200, 24 bits)
# that ends with it. The server picks a free display number itself, so runs
# started side by side never take the same one (xvfb-run -a can). It listens
# on its local socket only.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-xvfb.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
display=
read -r -t 30 display <"$work/display" || true
if [[ -z $display ]]; then
  echo "e2e: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
