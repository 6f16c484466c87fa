#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need. Safe to re-run.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev afl++ gcc-12-plugin-dev
  # the Debian package (vips makes its icons) and its checks
  dpkg-dev libvips-tools desktop-file-utils lintian
  # libraries
  libwebkit2gtk-4.1-dev libgtk-3-dev libsqlite3-dev libsecret-1-dev libarchive-dev
  libcurl4-openssl-dev nlohmann-json3-dev libvips-dev libssl-dev libbrotli-dev libfmt-dev
  libcpp-httplib-dev libfreetype-dev
  # run time
  ffmpeg fonts-liberation2 xdg-utils gstreamer1.0-libav gstreamer1.0-plugins-good
  gstreamer1.0-plugins-base libgl1-mesa-dri
  fonts-noto-color-emoji  # emoji in the page's labels
  # benchmarks (reference tools)
  sqlite3 zip unzip curl
  # tests
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth webkit2gtk-driver
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
