#!/usr/bin/env bash
# GetMeta in one process as a daemon's thread pool calls it (tests/threads/getmeta_threads.cpp):
# a serial pass over the well-formed files of the shared corpus, then PASSES passes over THREADS
# threads, each call compared with the serial one. Prints, per pass, the calls that differed and
# the process's resident size, descriptors and mappings, then the deepest stack a call used and
# the peak resident size; exits 1 when any call differed.
#
#   bench/threads.sh [THREADS [PASSES]]     (default 8 threads, 5 passes)
#   bench/threads.sh 1 300                  (one thread, many passes: a leak shows as a number)
#
# SHARED_CORPUS (default ../shared/corpus beside the checkout) holds the files, by kind; without
# it, bench/corpus (bench/make-corpus.sh). BUILD (default build) is a build with the tests, built
# here as far as the program needs.
set -euo pipefail

threads=${1:-8}
passes=${2:-5}
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${BUILD:-$root/build}")"
shared="${SHARED_CORPUS:-$root/../shared/corpus}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXI_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target getmeta_threads daxiidx_parser >/dev/null

corpus="$shared"
[ -d "$corpus/photo" ] || corpus="$here/corpus"
[ -d "$corpus/photo" ] || {
  echo "no files: neither $shared nor bench/corpus (bench/make-corpus.sh) is there" >&2
  exit 2
}
list="$build/threads-files.txt"
# The well-formed files of every kind; newlines in names would split a path.
find "$corpus"/{audio,photo,video,playlist} -type f ! -name '*
*' ! -name '.*' | LC_ALL=C sort >"$list"
echo "$(wc -l <"$list") files of $corpus, $threads threads, $passes passes"
"$build/tests/threads/getmeta_threads" "$build/lib/daxi/daxiidx_parser.so" "$threads" "$passes" \
  <"$list"
