#!/usr/bin/env bash
# Installs the Debian packages the project needs. With --run only those that building and
# running daxi-extract need; by default also those of the tests, packaging, fuzzing and
# benchmarks.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  libexiv2-dev libexpat1-dev libjsoncpp-dev libboost-regex-dev libtag1-dev
  libavformat-dev libavcodec-dev libavutil-dev libpugixml-dev libseccomp-dev libsqlite3-dev sqlite3
  zlib1g-dev libcpp-httplib-dev libjemalloc-dev
)
# Tests make their fixtures with ffmpeg, exiv2, exiftool and ImageMagick, and drive the search
# page in headless chromium through chromium-driver and selenium; the rest is for the sanitizer
# and fuzz builds, the benchmarks and the profiles.
dev_packages=(
  git clang lld libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg exiv2 libimage-exiftool-perl imagemagick python3
  valgrind strace hyperfine mediainfo linux-perf
  file lintian systemd rsync
  chromium chromium-driver python3-selenium
)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${dev_packages[@]}") ;;
  *)
    echo "usage: $0 [--run]" >&2
    exit 2
    ;;
esac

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
