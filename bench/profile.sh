#!/usr/bin/env bash
# Where `daxi-extract -j 1` spends its time on one or more kind folders of the bench corpus, by
# perf: the self time per shared object and per function, host and worker processes together.
#
#   bench/profile.sh [KIND...]      (default: photo audio; BUILD_DIR and DAXI_EXTRACT as in run.sh)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build-bench}"
extract="${DAXI_EXTRACT:-$build/host/daxi-extract}"
out="$here/results/profile"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(photo audio)

command -v perf >/dev/null || { echo "profile.sh: perf is not installed" >&2 && exit 2; }
[ -x "$extract" ] || { echo "profile.sh: no $extract; run bench/run.sh first" >&2 && exit 2; }
mkdir -p "$out"

for kind in "${kinds[@]}"; do
  [ -d "$here/corpus/$kind" ] || { echo "profile.sh: no corpus folder $kind" >&2 && exit 2; }
  data="$out/$kind.data"
  perf record -q -F 4000 -g -o "$data" -- "$extract" -j 1 --quiet "$here/corpus/$kind" \
    >/dev/null 2>&1 || true
  {
    echo "== $kind: self time per shared object"
    perf report -i "$data" --stdio --no-children --sort dso -g none --percent-limit 1 2>/dev/null |
      grep -v '^#' | grep -v '^$'
    echo "== $kind: self time per function (at least 0.5%)"
    perf report -i "$data" --stdio --no-children --sort dso,symbol -g none --percent-limit 0.5 \
      2>/dev/null | grep -v '^#' | grep -v '^$' | cut -c1-160
  } | tee "$out/$kind.txt"
done
