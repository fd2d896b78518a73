#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need; does nothing when all are there.
set -euo pipefail
packages=(
  build-essential cmake git pkg-config
  googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libstb-dev libboost1.74-dev
  g++-mingw-w64-x86-64-posix wine64
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-wqy-microhei fonts-noto-core fonts-noto-color-emoji fonts-lobstertwo
  libfreetype-dev libharfbuzz-dev libfribidi-dev libutf8proc-dev libpng-dev zlib1g-dev
  meson ninja-build dpkg-dev
  chromium chromium-driver python3-selenium ngircd
  obs-studio obs-plugins libobs-dev libsimde-dev libx11-dev xvfb xauth libgl1-mesa-dri libegl-mesa0 ffmpeg
  iproute2 util-linux
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
