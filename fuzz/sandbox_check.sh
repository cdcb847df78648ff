#!/usr/bin/env bash
# Shows that the worker sandbox refuses nothing the libraries need on real files: daxi-extract
# over a folder (default: the shared corpus's real-world files) with and without the sandbox must
# print the same lines. The calls the sandbox refused in the workers are listed from an strace of
# the sandboxed run, for a person to judge: each must be one whose failure the caller handles.
#
#   fuzz/sandbox_check.sh [FOLDER...]
#
# BUILD (default build) is configured and built when missing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$(realpath -m "${BUILD:-$root/build}")"
shared="${SHARED_CORPUS:-$root/../shared/corpus}"
if [ $# -gt 0 ]; then
  folders=("$@")
else
  folders=("$shared/audio" "$shared/video" "$shared/photo" "$shared/playlist")
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target daxi-extract daxiidx_parser >/dev/null
extract="$build/host/daxi-extract"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Error lines carry the worker's process id, which differs from run to run.
normalise() { sed -E 's/ \([0-9]+, ([0-9]+)\) / (PID, \1) /g' "$1"; }

"$extract" --quiet --no-sandbox "${folders[@]}" >"$work/open.jsonl" || true
"$extract" --quiet "${folders[@]}" >"$work/sandboxed.jsonl" || true
lines=$(wc -l <"$work/open.jsonl")
status=0
if diff <(normalise "$work/open.jsonl") <(normalise "$work/sandboxed.jsonl") >"$work/diff"; then
  echo "same output with and without the sandbox: $lines files"
else
  echo "output differs with the sandbox ($lines files):"
  head -20 "$work/diff"
  status=1
fi

# One worker, so that every call of every file is in the trace. Before the filter is loaded no
# such call fails here, so these errors are the filter's.
strace -f -qq -o "$work/trace" -e trace=all -e status=failed \
  "$extract" --quiet -j 1 "${folders[@]}" >/dev/null || true
refused=$(grep -cE '= -1 (EPERM|ENOSYS)' "$work/trace" || true)
echo "calls refused in the sandboxed run: $refused"
# Grouped by call and flags, without the file names.
grep -E '= -1 (EPERM|ENOSYS)' "$work/trace" | sed -E 's/^[0-9]+ +//; s/"[^"]*"/PATH/g; s/ = -1 .*//' |
  sort | uniq -c | sort -rn | head -20
exit $status
