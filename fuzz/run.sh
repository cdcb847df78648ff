#!/usr/bin/env bash
# Fuzzes one target for a while, one libFuzzer process per core, and keeps going past findings.
# New inputs go to fuzz/corpus-NAME/ (seeded by fuzz/seed.sh on first use), findings to
# BUILD/findings/NAME/, and libFuzzer's log to BUILD/findings/NAME.log.
#
#   fuzz/run.sh TARGET SECONDS     e.g. fuzz/run.sh fuzz_media_photo 600
#
# BUILD (default build-fuzz) is configured with clang and -DDAXI_FUZZ=ON when it is missing;
# JOBS (default: the number of cores) sets the parallel processes.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${BUILD:-$root/build-fuzz}")"
jobs="${JOBS:-$(nproc)}"
name="${target#fuzz_}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DDAXI_FUZZ=ON -DDAXI_TESTS=OFF \
    -DDAXI_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "$target" >/dev/null

work="$here/corpus-$name"
if [ ! -d "$work" ] && [ "$name" != date ]; then "$here/seed.sh" >/dev/null; fi
mkdir -p "$work" "$build/findings/$name"
inputs=("$work")
for dir in "$here/corpus/$name" "$root/tests/data/fuzz-regressions/$name"; do
  if [ -d "$dir" ]; then inputs+=("$dir"); fi
done

# A file of ours that takes over 10 s, or 2 GiB, is a finding too.
cd "$build/findings/$name"
"$build/fuzz/$target" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -max_len=$((128 * 1024 + 16)) -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/findings/$name/" "${inputs[@]}" 2>"$build/findings/$name.log" || true
grep -E '^#[0-9]+: cov' "$build/findings/$name.log" | tail -1
echo "$target: $(find "$build/findings/$name" -maxdepth 1 -type f \( -name 'crash-*' -o \
  -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l) findings in $build/findings/$name"
