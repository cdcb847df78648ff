#!/usr/bin/env bash
# Valgrind's memcheck over mixed GetMeta calls in one process (fuzz/call_plugin.cpp): fails on
# any invalid read or write, use of uninitialised memory, or leak definitely lost.
#
#   fuzz/memcheck.sh [CALLS]      (default 1000)
#
# The files are the shared corpus's real-world and malformed files (SHARED_CORPUS, default
# ../shared/corpus beside the checkout) and the benchmark corpus, in a fixed shuffled order,
# repeated until CALLS. BUILD (default build-memcheck) is a plain gcc build, made when missing.
set -euo pipefail

calls=${1:-1000}
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${BUILD:-$root/build-memcheck}")"
shared="${SHARED_CORPUS:-$root/../shared/corpus}"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXI_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target call_plugin daxiidx_parser >/dev/null

dirs=()
for d in "$shared" "$root/bench/corpus"; do
  if [ -d "$d" ]; then dirs+=("$d"); fi
done
if [ ${#dirs[@]} -eq 0 ]; then
  echo "no files: neither $shared nor bench/corpus (bench/make-corpus.sh) is there" >&2
  exit 2
fi
list="$build/memcheck-files.txt"
# Newlines in names would split a path; such files are left out.
find "${dirs[@]}" -type f ! -name '*
*' ! -name SOURCES.tsv | sort |
  shuf --random-source=<(yes daxi) >"$list.all"
awk -v n="$calls" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' \
  "$list.all" >"$list"
echo "$calls calls over $(sort -u "$list" | wc -l) files"

status=0
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --error-exitcode=1 --num-callers=30 \
  --suppressions="$here/valgrind.supp" \
  --log-file="$build/memcheck.log" "$build/fuzz/call_plugin" "$build/lib/daxi/daxiidx_parser.so" \
  <"$list" 2>/dev/null || status=$?
grep -E "ERROR SUMMARY|definitely lost" "$build/memcheck.log"
exit $status
