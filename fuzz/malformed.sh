#!/usr/bin/env bash
# Runs daxi-extract over a folder of malformed files (default: the shared corpus's malformed/)
# with the normal build and with the sanitizer build, and checks that each run gives exactly one
# valid JSON line per file, loses none, ends in time and leaves no sanitizer report; prints the
# results by reason.
#
#   fuzz/malformed.sh [FOLDER]
#
# BUILD (default build) and ASAN_BUILD (default build-asan, -DDAXI_SANITIZE=ON) are configured
# and built when missing. TIMEOUT is the per-file --timeout (default 10).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
folder="$(realpath "${1:-$root/../shared/corpus/malformed}")"
timeout_s="${TIMEOUT:-10}"
jobs=$(nproc)

files=$(find "$folder" -type f | wc -l)
echo "$folder: $files files"
failed=0

# run_build DIR [CMAKE_OPTION...]: one run of that build's daxi-extract, checked and summarised.
run_build() {
  local build
  build="$(realpath -m "$1")"
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAXI_BENCH=OFF "$@" >/dev/null
  fi
  cmake --build "$build" -j "$jobs" --target daxi-extract daxiidx_parser >/dev/null
  local out="$build/malformed.jsonl" err="$build/malformed.stderr" status=0 start end
  start=$(date +%s)
  # A run that outlives every file's timeout in turn has a stuck worker.
  timeout $((files * timeout_s / jobs + 300)) "$build/host/daxi-extract" --timeout "$timeout_s" \
    -j "$jobs" "$folder" >"$out" 2>"$err" || status=$?
  end=$(date +%s)
  echo "== $(basename "$build"): exit status $status in $((end - start)) s"
  python3 - "$folder" "$out" "$err" "$status" <<'PY' || failed=1
import collections, json, os, re, sys

folder, out, err, status = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
expected = set()
for d, _, names in os.walk(folder):
    expected.update(os.path.join(d, n) for n in names)
problems = []
if status not in (0, 1):
    problems.append(f"exit status {status} (124: the run did not finish)")
seen = collections.Counter()
reasons = collections.Counter()
with open(out, "rb") as f:
    for number, raw in enumerate(f, 1):
        try:
            line = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            problems.append(f"line {number} is not JSON: {e}")
            continue
        seen[line.get("path")] += 1
        if "error" in line:
            reason = "error: " + re.sub(r"\d+(\.\d+)?", "N", line["error"])
        elif line.get("result") == 1:
            reason = "result 1"
        else:
            log = line.get("log") or ["(no log line)"]
            # The message without the source position, the process and the path.
            message = re.sub(r"^\S+:\d+ \(\d+, \d+\) ", "", log[0])
            message = re.sub(r", path=.*?( \[daxice_err: |$)", r"\1", message)
            reason = "result 0: " + message
        reasons[reason] += 1
lost = expected - set(seen)
extra = set(seen) - expected
twice = [p for p, n in seen.items() if n > 1]
for what, paths in (("lost", lost), ("unexpected", extra), ("reported twice", twice)):
    if paths:
        problems.append(f"{len(paths)} files {what}, e.g. {sorted(map(str, paths))[:3]}")
sanitizer = collections.Counter()
with open(err, "rb") as f:
    for raw in f:
        text = raw.decode("utf-8", "replace")
        if text.startswith("SUMMARY: ") and "Sanitizer" in text:
            sanitizer[text.strip()] += 1
for summary, n in sanitizer.most_common():
    problems.append(f"{n} x {summary}")
print(f"{sum(seen.values())} lines for {len(expected)} files")
for reason, n in reasons.most_common():
    print(f"{n:6d}  {reason}")
for p in problems:
    print("PROBLEM:", p)
sys.exit(1 if problems else 0)
PY
}

run_build "${BUILD:-$root/build}"
run_build "${ASAN_BUILD:-$root/build-asan}" -DDAXI_SANITIZE=ON
exit $failed
