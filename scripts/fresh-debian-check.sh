#!/usr/bin/env bash
# By hand, not in CI: makes a clean Debian 12 root with debootstrap and runs the
# README's two commands in it as a new user would.
#  1. As a user who may use sudo, the README's way to the source (git installed
#     with sudo apt, the project cloned; a bare copy of this repository stands in
#     for its address), then the start command: the window must open on the
#     display (an Xvfb of this machine stands in for the user's desktop) with the
#     vault in that user's home; the window is then closed as a desktop closes it.
#     The disk space each part takes is measured (du) and reported.
#  2. The test command as root, as CI runs it (not with --no-test-command).
# It reports the time and result of each step and keeps the whole output in the
# log folder. Needs root, Debian's mirror and the npm registry; installs what it
# needs itself from Debian (debootstrap, Xvfb, xwininfo) when missing. The root
# is unmounted and removed afterwards unless --keep is given.
# --desktop installs Debian's GNOME desktop task first (without its recommendations: a lean
# desktop), so that the disk space measured is what a desktop user's start command adds.
#   fresh-debian-check.sh [--keep] [--no-test-command] [--desktop] [work folder]
#   (default work folder /var/tmp/pixorra-fresh-debian)
# PIXORRA_CHECK_JOBS=N has the user's commands see N processors (nproc), for a shared machine.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
keep=""
test_command=yes
desktop=""
while [[ ${1:-} == --* ]]; do
  case $1 in
    --keep) keep=yes ;;
    --no-test-command) test_command="" ;;
    --desktop) desktop=yes ;;
    *) echo "fresh-debian-check: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
work=$(realpath -m "${1:-/var/tmp/pixorra-fresh-debian}")
root=$work/root
logs=$work/logs
user=alex
start_limit=${PIXORRA_CHECK_START_MINUTES:-120}
test_limit=${PIXORRA_CHECK_TEST_MINUTES:-360}

fail() {
  echo "fresh-debian-check: $*" >&2
  exit 1
}
[[ $(id -u) -eq 0 ]] || fail "run as root (debootstrap and chroot need it)"
[[ ! -e $root ]] || fail "$root exists: remove it (umount -R -l first if a run was cut short)"
mkdir -p "$logs"
summary=$logs/summary.txt
: >"$summary"
report() { echo "$*" | tee -a "$summary"; }
step_start=0
begin() {
  step_start=$SECONDS
  report "== $* ($(date -u +%H:%M:%S) UTC)"
}
done_step() { report "   $* in $(((SECONDS - step_start) / 60)) min $(((SECONDS - step_start) % 60)) s"; }

host_tools=()
command -v debootstrap >/dev/null || host_tools+=(debootstrap)
command -v Xvfb >/dev/null || host_tools+=(xvfb)
command -v xwininfo >/dev/null || host_tools+=(x11-utils)
command -v python3 >/dev/null || host_tools+=(python3)
if ((${#host_tools[@]})); then
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${host_tools[@]}" >/dev/null
fi

# The mirrors this machine uses (Debian's own unless it names others).
mirror=http://deb.debian.org/debian
security=http://deb.debian.org/debian-security
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
  uris=$(awk '/^URIs:/ {print $2}' /etc/apt/sources.list.d/debian.sources)
  mirror=$(grep -v security <<<"$uris" | head -n1 || true)
  security=$(grep security <<<"$uris" | head -n1 || true)
  mirror=${mirror:-http://deb.debian.org/debian}
  security=${security:-http://deb.debian.org/debian-security}
fi

xvfb_pid=""
cleanup() {
  set +e
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  # Whatever still runs inside the root (a keyring or bus daemon of the tests).
  for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] && kill -KILL "${proc#/proc/}" 2>/dev/null
  done
  for mount in tmp dev/shm dev/pts dev sys proc; do
    mountpoint -q "$root/$mount" && umount -l "$root/$mount"
  done
  if [[ -z $keep && -d $root ]]; then
    if findmnt -rn -o TARGET | grep -q "^$root/"; then
      echo "fresh-debian-check: mounts remain under $root; not removing it" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  fi
}
trap cleanup EXIT

report "Fresh Debian 12 check of $(git -C "$source_dir" rev-parse --short HEAD) ($(git -C "$source_dir" log -1 --format=%s))"
report "   machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"

begin "debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
  { tail -n 20 "$logs/debootstrap.log" >&2; fail "debootstrap failed"; }
done_step "made"

# What a fresh installation has besides the base: its package sources, a user
# who may use sudo, a runtime folder, a name and a resolver.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
# This machine's own CAs as well: on a network that inspects TLS any machine
# needs them (ca-certificates takes them in when the start command installs it).
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
echo fresh-debian >"$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 fresh-debian\n::1 localhost\n' >"$root/etc/hosts"
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
# The root shares this machine's network, so it shares /tmp too: X servers
# choose their display numbers by the lock files there.
mount --bind /tmp "$root/tmp"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 "$@"; }
begin "a user with sudo ($user)${desktop:+ on a GNOME desktop (task-gnome-desktop)}"
in_root bash -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo" \
  >"$logs/setup.log" 2>&1 || { tail -n 20 "$logs/setup.log" >&2; fail "installing sudo failed"; }
if [[ -n $desktop ]]; then
  in_root bash -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends task-gnome-desktop" \
    >>"$logs/setup.log" 2>&1 || { tail -n 20 "$logs/setup.log" >&2; fail "installing the desktop failed"; }
  in_root apt-get clean
fi
in_root useradd -m -s /bin/bash "$user"
echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
chmod 440 "$root/etc/sudoers.d/$user"
uid=$(in_root id -u "$user")
install -d -m 700 -o "$uid" -g "$uid" "$root/run/user/$uid"
# The project's address, as the user would clone it: a bare copy of this repository's HEAD.
git clone -q --bare --no-hardlinks "$source_dir" "$root/srv/pixorra.git"
# The user's own, or git refuses to read it from the local path ("dubious ownership").
chown -R "$uid:$uid" "$root/srv/pixorra.git"
done_step "ready"

# The user's display.
Xvfb -displayfd 8 -screen 0 1920x1080x24 -nolisten tcp 8>"$logs/display" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $logs/display ]] && break; sleep 0.2; done
[[ -s $logs/display ]] || fail "Xvfb did not start"
display=:$(head -n1 "$logs/display")

# Sends WM_DELETE_WINDOW to a window, as a desktop does when its close button is pressed.
close_window() {
  DISPLAY=$display python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
event = ClientMessage()
event.type = 33  # ClientMessage
event.window = int(sys.argv[1], 16)
event.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
event.format = 32
event.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XSendEvent(d, event.window, 0, 0, ctypes.byref(event))
x.XCloseDisplay(d)  # flushes the event out
EOF
}
window_id() { DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Pixorra": \(/ {print $1; exit}'; }

# Runs a command line as the user, in the clone (in the home folder before it exists), on the
# user's display.
as_user() {
  chroot --userspec="$uid:$uid" "$root" /usr/bin/env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
    SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 DISPLAY="$display" \
    XDG_RUNTIME_DIR="/run/user/$uid" ${PIXORRA_CHECK_JOBS:+OMP_NUM_THREADS=$PIXORRA_CHECK_JOBS} \
    bash -c "cd ~ && { [[ ! -d pixorra ]] || cd pixorra; } && $1"
}

# Disk space in MB (1e6 bytes) of a path inside the root, this file system alone (the bind
# mounts of this machine's /tmp, /dev, /proc and /sys are not the root's).
mb() { du -sxB1 --exclude="$root/tmp" "$@" 2>/dev/null | awk '{ s += $1 } END { printf "%d", s / 1e6 }'; }

begin "the source as $user: sudo apt install git; git clone"
root_before_git=$(mb "$root")
as_user 'yes | sudo apt install git && git clone /srv/pixorra.git pixorra' >"$logs/source.log" 2>&1 ||
  { tail -n 20 "$logs/source.log" >&2; fail "getting the source failed"; }
[[ -f $root/home/$user/pixorra/scripts/start.sh ]] || fail "the clone has no scripts/start.sh"
root_before_start=$(mb "$root")
done_step "cloned (git took $((root_before_start - root_before_git - $(mb "$root/home/$user/pixorra"))) MB)"

begin "start command as $user: bash scripts/start.sh"
home=$root/home/$user
as_user 'exec bash scripts/start.sh' >"$logs/start.log" 2>&1 &
start_pid=$!
window=""
deadline=$((SECONDS + start_limit * 60))
while ((SECONDS < deadline)) && kill -0 "$start_pid" 2>/dev/null; do
  window=$(window_id)
  [[ -n $window && -f $home/.local/share/Pixorra/vault.db ]] && break
  sleep 2
done
if [[ -z $window ]]; then
  kill "$start_pid" 2>/dev/null || true
  tail -n 40 "$logs/start.log" >&2
  fail "the start command opened no window"
fi
done_step "window $window open"
sleep 5 # the page settles; the window must still be there
[[ $(window_id) == "$window" ]] || fail "the window closed by itself"
[[ -f $home/.local/share/Pixorra/vault.db ]] || fail "no vault in /home/$user/.local/share/Pixorra"
# Owners by number: this machine may name the root's user ids differently.
[[ $(stat -c %u "$home/.local/share/Pixorra/vault.db") == "$uid" ]] || fail "the vault is not $user's"
[[ ! -e $root/root/.local/share/Pixorra ]] || fail "a vault appeared in root's home"
[[ $(stat -c %u "$home/pixorra/build-app/pixorra") == "$uid" ]] || fail "the program was not built as $user"
[[ ! -e $home/pixorra/build ]] || fail "the start command made the full build folder"
report "   the vault is /home/$user/.local/share/Pixorra/vault.db ($user's), nothing in root's home;" \
  "$(find "$home/pixorra/build-app" -name '*.o' | wc -l) objects built, no tests"
close_window "$window"
for _ in $(seq 60); do kill -0 "$start_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$start_pid" 2>/dev/null; then
  kill "$start_pid"
  fail "the program did not end when its window was closed"
fi
wait "$start_pid" && status=0 || status=$?
((status == 0)) || { tail -n 20 "$logs/start.log" >&2; fail "the program ended with status $status"; }
done_step "closed; the program ended with status 0"

# What the start command left, by part: the Debian packages it installed (the root's growth
# outside the home folder and apt's kept downloads), apt's downloads, the source folder with
# its build, the project's Node and the page's packages, npm's cache, the vault.
root_after=$(mb "$root")
source_mb=$(mb "$home/pixorra")
apt_cache_mb=$(mb "$root/var/cache/apt/archives")
home_mb=$(mb "$home")
report "   disk space the start command took: $((root_after - root_before_start)) MB in all (du, MB = 10^6 bytes)"
report "     Debian packages installed: $((root_after - root_before_start - home_mb - apt_cache_mb)) MB" \
  "(${desktop:+on the GNOME desktop}${desktop:-on a minimal Debian 12; a desktop has some of them already})"
report "     apt's kept downloads (/var/cache/apt/archives, sudo apt clean frees them): $apt_cache_mb MB"
report "     the source folder with its build: $source_mb MB (build-app/ $(mb "$home/pixorra/build-app")," \
  "tools/node/ $(mb "$home/pixorra/tools/node"), ui/node_modules/ $(mb "$home/pixorra/ui/node_modules"))"
for entry in "$home"/.[!.]* "$home"/*; do
  [[ -e $entry && $entry != "$home/pixorra" ]] || continue
  report "     ~/${entry#"$home"/}: $(mb "$entry") MB"
done

# The README's way into the menu: the package from that build, installed and removed.
begin "package as $user: cmake --build build-app --target package; sudo apt install ./build-app/pixorra_0.2.0_amd64.deb"
as_user 'cmake --build build-app --target package && yes | sudo apt install ./build-app/pixorra_0.2.0_amd64.deb' \
  >"$logs/package.log" 2>&1 || { tail -n 30 "$logs/package.log" >&2; fail "making or installing the package failed"; }
[[ -x $root/usr/bin/pixorra && -f $root/usr/share/applications/com.ondrel.pixorra.desktop ]] ||
  fail "the package put no pixorra in /usr/bin or no menu entry"
as_user 'yes | sudo apt remove pixorra' >>"$logs/package.log" 2>&1 || fail "sudo apt remove pixorra failed"
[[ ! -e $root/usr/bin/pixorra ]] || fail "sudo apt remove pixorra left /usr/bin/pixorra"
[[ -f $home/.local/share/Pixorra/vault.db ]] || fail "removing the package took the vault"
done_step "installed (pixorra in /usr/bin, the menu entry) and removed, the vault kept"
kill "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""

if [[ -z $test_command ]]; then
  report "== the start command passed in $((SECONDS / 60)) min (the test command not run); logs in $logs"
  exit 0
fi

begin "test command as root: bash scripts/test.sh"
set +e
timeout "${test_limit}m" chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash -c "cd /home/$user/pixorra && exec bash scripts/test.sh" >"$logs/test.log" 2>&1
status=$?
set -e
grep -E "tests passed|tests failed|The following tests FAILED|^\s+[0-9]+ - |fuzz smoke" "$logs/test.log" |
  tee -a "$summary" || true
((status == 0)) || { tail -n 40 "$logs/test.log" >&2; fail "the test command ended with status $status"; }
done_step "passed"
report "== both commands passed in $((SECONDS / 60)) min; logs in $logs"
