#!/usr/bin/env bash
# Shows that the worker sandbox refuses nothing the libraries need on real files: daxi-extract
# over folders (default: the shared corpus, and bench/corpus when it was made) with and without
# the sandbox must print the same lines, both with the folders as arguments and with their files
# on standard input beside --read-root. The calls the filter refused are then listed by name,
# from a run with --debug-sandbox, for a person to judge: each must be one whose failure the
# caller handles.
#
#   fuzz/sandbox_check.sh [FOLDER...]
#
# BUILD (default build) is configured and built when missing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${BUILD:-$root/build}")"
# The shared corpus lies beside the checkout; SHARED_CORPUS names another place.
shared="${SHARED_CORPUS:-$root/../shared/corpus}"
if [ $# -gt 0 ]; then
  folders=("$@")
else
  folders=()
  for f in "$shared" "$root/bench/corpus"; do [ -d "$f" ] && folders+=("$(realpath "$f")"); done
  [ ${#folders[@]} -gt 0 ] || { echo "no corpus: set SHARED_CORPUS or run bench/make-corpus.sh" >&2; exit 2; }
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j 8 --target daxi-extract daxiidx_parser >/dev/null
extract="$build/host/daxi-extract"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Log lines carry the worker's process id, which differs from run to run.
normalise() { sed -E 's/ \([0-9]+, ([0-9]+)\) / (PID, \1) /g' "$1"; }

status=0
compare() {  # NAME: the open and the sandboxed run of one mode
  local lines
  lines=$(wc -l <"$work/$1.open")
  if diff <(normalise "$work/$1.open") <(normalise "$work/$1.sandboxed") >"$work/diff"; then
    echo "$1: same output with and without the sandbox: $lines files"
  else
    echo "$1: output differs with the sandbox ($lines files):"
    head -20 "$work/diff"
    status=1
  fi
}

"$extract" --quiet --no-sandbox "${folders[@]}" >"$work/paths.open" || true
"$extract" --quiet "${folders[@]}" >"$work/paths.sandboxed" || true
compare paths

find "${folders[@]}" -type f -print0 | sort -z >"$work/list"
roots=()
for f in "${folders[@]}"; do roots+=(--read-root "$f"); done
"$extract" --quiet --no-sandbox --stdin -0 "${roots[@]}" <"$work/list" >"$work/stdin.open" || true
"$extract" --quiet --stdin -0 "${roots[@]}" <"$work/list" >"$work/stdin.sandboxed" || true
compare stdin

"$extract" --quiet --debug-sandbox "${folders[@]}" >"$work/debug.jsonl" 2>"$work/debug.err" || true
if ! diff <(normalise "$work/paths.open") <(normalise "$work/debug.jsonl") >/dev/null; then
  echo "output differs with --debug-sandbox"
  status=1
fi
echo "calls the filter refused: $(grep -c 'the sandbox refused' "$work/debug.err" || true)"
grep -o 'the sandbox refused [^ ]*' "$work/debug.err" | sort | uniq -c | sort -rn || true
exit $status
