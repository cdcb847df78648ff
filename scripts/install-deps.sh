#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, package, fuzz and benchmark.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libexiv2-dev libjsoncpp-dev libboost-regex-dev libtag1-dev
  libavformat-dev libavcodec-dev libavutil-dev libpugixml-dev libseccomp-dev
  ffmpeg exiv2 libimage-exiftool-perl imagemagick python3
  valgrind strace hyperfine mediainfo linux-perf
  file lintian systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
