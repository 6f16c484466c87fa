#!/usr/bin/env bash
# Makes the Debian package from a build tree and checks it as a user gets it:
# its control fields and file list, lintian (no error or warning, and Debian's
# hardening flags in the executable), the desktop entry, the AppStream metainfo
# and the icons, then installs it and starts the installed program in a window
# (installed_window.mjs) from a folder outside the build tree.
#   check_package.sh <build dir> <artefact dir>
#
# As root the package is installed for real with apt-get, one run at a time
# (a lock), and purged afterwards; other tests run build/pixorra, so they never
# see it. A pixorra package that this test did not install is left alone: the
# package is then extracted into a throw-away root instead, as it is without root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(realpath "$1")
artifacts=$(realpath -m "$2")
mkdir -p "$artifacts"
version=0.2.0
id=com.ondrel.pixorra

work=$(mktemp -d "${TMPDIR:-/tmp}/pixorra-package.XXXXXX")
chmod 755 "$work" # apt reads the package as its own unprivileged user
installed_by_us=""
marker=/var/lib/pixorra-package-test.installed
cleanup() {
  if [[ -n $installed_by_us ]]; then
    apt-get purge -y -q -o DPkg::Lock::Timeout=600 pixorra >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
    rm -f "$marker"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
note() { echo "package: $* (${SECONDS} s)"; }

# The package, made into a folder of this run's own.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack failed"
}
note "made"
debs=("$work"/out/pixorra_${version}_*.deb)
[[ -f ${debs[0]} ]] || fail "no pixorra_${version}_*.deb made"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == pixorra ]] || fail "Package is $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version is $(field Version)"
depends=", $(field Depends),"
for needed in ffmpeg xdg-utils gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-base \
  fonts-liberation2 fonts-dejavu-core fonts-noto-color-emoji libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0; do
  [[ $depends =~ [,\ ]"$needed"[\ ,] ]] || fail "Depends lacks $needed: $depends"
done
[[ $(field Recommends) == *gnome-keyring* ]] || fail "Recommends lacks gnome-keyring"
[[ $(field Suggests) == *libsecret-tools* ]] || fail "Suggests lacks libsecret-tools"

# Exactly these files, nothing of the build or the tests.
icon_sizes=(16 22 24 32 48 64 128 256 512)
expected=$(
  {
    printf '%s\n' /usr/bin/pixorra /usr/share/applications/$id.desktop /usr/share/doc/pixorra/changelog.gz \
      /usr/share/doc/pixorra/copyright /usr/share/man/man1/pixorra.1.gz /usr/share/metainfo/$id.metainfo.xml \
      /usr/share/icons/hicolor/scalable/apps/$id.svg /usr/share/icons/hicolor/128x128@2/apps/$id.png
    for n in "${icon_sizes[@]}"; do echo "/usr/share/icons/hicolor/${n}x${n}/apps/$id.png"; done
  } | LC_ALL=C sort
)
listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | LC_ALL=C sort)
[[ $listed == "$expected" ]] || fail "unexpected file list:
$listed"

lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian reports errors or warnings"
}
# lintian names a missing hardening flag only as information.
if grep -E '^[EWI]: pixorra: hardening-' "$work/lintian.log" >&2; then
  fail "the executable lacks Debian's hardening flags"
fi

note "control fields, file list and lintian checked"

# Installed for real, or extracted into a throw-away root.
root=""
mode=""
if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
  lock_dir=/run/lock
  [[ -d $lock_dir && -w $lock_dir ]] || lock_dir=/tmp
  exec 9>"$lock_dir/pixorra-package-test.lock"
  flock -n 9 || { note "waiting for another package test"; flock -w 600 9 || fail "another package test holds the lock"; }
  status=$(dpkg-query -W -f='${db:Status-Status}' pixorra 2>/dev/null || true)
  if [[ $status == installed && ! -e $marker ]]; then
    echo "package: a pixorra package installed by someone else stays; checking an extracted copy" >&2
  else
    touch "$marker"
    installed_by_us=yes
    apt-get install -y -q --reinstall --no-install-recommends -o DPkg::Lock::Timeout=600 "$deb" \
      >"$work/install.log" 2>&1 || {
      cat "$work/install.log" >&2
      fail "apt-get install failed"
    }
    [[ $(dpkg-query -W -f='${Version}' pixorra) == "$version" ]] || fail "installed version differs"
    owned=$(dpkg -L pixorra)
    while read -r file; do
      grep -qxF "$file" <<<"$owned" || fail "dpkg does not list $file as pixorra's"
    done <<<"$expected"
    mode=installed
  fi
fi
if [[ -z $mode ]]; then
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  mode=extracted
fi
note "$mode"
while read -r file; do
  [[ -f $root$file ]] || fail "$file did not land"
done <<<"$expected"
[[ -x $root/usr/bin/pixorra ]] || fail "/usr/bin/pixorra is not executable"

entry=$root/usr/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
for line in "Name=Pixorra" "Comment=Pixorra - premium desktop studio for X creators" "Exec=pixorra" "Icon=$id" \
  "StartupNotify=true"; do
  grep -qxF "$line" "$entry" || fail "the entry lacks $line"
done
head -n1 "$root/usr/share/doc/pixorra/copyright" |
  grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"

# The metainfo alone, then with the entry and the icons it names.
appstreamcli validate --no-net --pedantic --explain "$root/usr/share/metainfo/$id.metainfo.xml" >"$work/appstream.log" 2>&1 || {
  cat "$work/appstream.log" >&2
  fail "appstreamcli rejects the metainfo"
}
appstreamcli validate-tree --no-net --pedantic --explain "$root" >"$work/appstream-tree.log" 2>&1 || {
  cat "$work/appstream-tree.log" >&2
  fail "appstreamcli rejects the installed tree"
}

# Each icon is the scalable logo drawn at its own size, not a smaller picture scaled up.
hicolor=$root/usr/share/icons/hicolor
for pair in $(for n in "${icon_sizes[@]}"; do echo "${n}x${n}:$n"; done) 128x128@2:256; do
  size=${pair#*:}
  icon=$hicolor/${pair%:*}/apps/$id.png
  [[ $(vipsheader -f width "$icon")x$(vipsheader -f height "$icon") == "${size}x${size}" ]] ||
    fail "$icon is not ${size}x${size}"
  vips thumbnail "$hicolor/scalable/apps/$id.svg" "$work/drawn.png" "$size"
  vips subtract "$icon" "$work/drawn.png" "$work/difference.v"
  vips abs "$work/difference.v" "$work/distance.v"
  largest=$(vips max "$work/distance.v")
  awk -v d="$largest" 'BEGIN { exit !(d <= 8) }' || fail "$icon differs from the logo drawn at $size (by $largest)"
done

note "files, desktop entry and icons checked"

# The installed program, started away from the build tree.
cd "$work"
bash "$source_dir/tests/e2e/run.sh" "$root/usr/bin/pixorra" "$artifacts" "$here/installed_window.mjs"
note "started"
