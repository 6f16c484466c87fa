#!/usr/bin/env bash
# Installs the Debian packages Pixorra needs. Safe to re-run; when something is
# missing and this does not run as root, it asks for sudo for apt-get alone.
#   install-deps.sh            everything: the build, the tests, the package checks, the benchmarks
#   install-deps.sh --program  what building and running the program needs
set -euo pipefail
program=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config ca-certificates
  # libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libsqlite3-dev libsecret-1-dev libarchive-dev
  libcurl4-openssl-dev nlohmann-json3-dev libvips-dev libssl-dev libbrotli-dev libfmt-dev
  libfreetype-dev
  # the package icons (vips renders them) and making the Debian package (the README
  # makes it from the start command's build)
  libvips-tools dpkg-dev file
  # run time
  ffmpeg fonts-liberation2 xdg-utils gstreamer1.0-libav gstreamer1.0-plugins-good
  gstreamer1.0-plugins-base libgl1-mesa-dri
  fonts-noto-color-emoji  # emoji in the page's labels
  fonts-dejavu-core       # the page's sans-serif, as on a Debian desktop; without it the window lays out otherwise
  gnome-keyring           # keeps the keys (the package recommends it too)
)
rest=(
  git libgtest-dev libgmock-dev libbenchmark-dev afl++ gcc-12-plugin-dev libcpp-httplib-dev
  # the Debian package's checks
  desktop-file-utils lintian appstream
  # benchmarks (reference tools)
  sqlite3 zip unzip curl
  # tests
  dbus dbus-x11 libsecret-tools xvfb xauth webkit2gtk-driver
  x11-utils  # xwininfo: a window test looks for the start failure window on the display
)
case ${1:-} in
  --program) packages=("${program[@]}") ;;
  "") packages=("${program[@]}" "${rest[@]}") ;;
  *)
    echo "usage: install-deps.sh [--program]" >&2
    exit 2
    ;;
esac
# npm only fetches the project's own Node (tools/node/run.sh), so any npm will
# do: one already installed, Debian's or another, is used rather than replaced.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    # The README's two ways ("No sudo?"), with this run's own command.
    cat >&2 <<EOF_ADVICE
install-deps: Debian packages are missing (${#missing[@]}), and there is no sudo to install them. Either:
  - with the root password, give yourself sudo once, log out and in again, and run your command again:
      su -
      apt install sudo
      adduser $(id -un) sudo
      exit
  - or have whoever has the root password run this as root in the folder $(cd "$(dirname "$0")/.." && pwd):
      bash scripts/install-deps.sh${1:+ $1}
EOF_ADVICE
    exit 1
  fi
  echo "install-deps: installing ${#missing[@]} Debian packages with sudo"
  sudo=(sudo)
fi
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
