#!/usr/bin/env bash
# Measures --index on a tree of at least 100,000 real media files (hard links of the corpus): the
# first run beside the same run printing JSON Lines, a re-run over the unchanged tree, database
# bytes per file, a one-word search, the host's peak resident size over 1,000,000 paths, and
# --status: idle on the million rows, and beside a first index, its time left against the real.
# Writes a Markdown report to bench/results/index-<time>/report.md and bench/INDEX_RESULTS.md.
#
#   bench/index.sh
#
# BUILD_DIR (default build-bench), JOBS (of the build, default 8), RUNS (default 3), FILES (default 100000), PATHS (default
# 1000000), WORD (the search, default "canon") and SCRATCH (where the trees go, default a folder
# under TMPDIR; hard links need it on the corpus's file system, else files are copied) override.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"
files="${FILES:-100000}"
paths="${PATHS:-1000000}"
word="${WORD:-canon}"
corpus="$here/corpus"
[ -d "$corpus" ] || corpus="${SHARED_CORPUS:-$root/../../shared/corpus}"
scratch="${SCRATCH:-$(mktemp -d "${TMPDIR:-/tmp}/daxi-index-bench.XXXXXX")}"
results="$here/results/index-$(date -u +%Y%m%dT%H%M%SZ)"

die() {
  echo "index.sh: $*" >&2
  exit 2
}

for tool in hyperfine python3 cmake; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -d "$corpus" ] || die "no corpus: run bench/make-corpus.sh or set SHARED_CORPUS"

load=$(cut -d' ' -f1 /proc/loadavg)
echo "index.sh: building into $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDAXI_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-8}" >/dev/null
extract="${DAXI_EXTRACT:-$build/host/daxi-extract}"
mkdir -p "$results"

# The tree: as many linked copies of the corpus as make at least $files files.
tree="$scratch/tree"
corpus_files=$(find "$corpus" -type f ! -name '.*' | wc -l)
copies=$(((files + corpus_files - 1) / corpus_files))
mkdir -p "$tree"
for i in $(seq -w 1 "$copies"); do
  [ -d "$tree/copy$i" ] || cp -al "$corpus" "$tree/copy$i" 2>/dev/null || cp -a "$corpus" "$tree/copy$i"
done
count=$(find "$tree" -type f | wc -l)
db="$scratch/index.db"
echo "index.sh: $count files in $tree"

# First runs: the index made from nothing, beside the same walk printing JSON Lines.
hyperfine --style basic --ignore-failure --runs "$runs" --warmup 1 --export-json "$results/first.json" \
  --prepare "rm -f '$db' '$db-wal' '$db-shm'" \
  -n "index, first run" "'$extract' --quiet --index '$db' '$tree'" \
  -n "JSON Lines" "'$extract' --quiet '$tree' >/dev/null" >"$results/first.txt"
# The index made once more, to measure it and re-run over it.
rm -f "$db" "$db-wal" "$db-shm"
"$extract" --quiet --index "$db" "$tree" || true
hyperfine --style basic --ignore-failure --runs $((runs + 2)) --warmup 1 \
  --export-json "$results/rerun.json" \
  -n "index re-run, nothing changed" "'$extract' --quiet --index '$db' '$tree'" \
  -n "search $word" "'$extract' --quiet --index '$db' --search '$word' >/dev/null" \
  >"$results/rerun.txt"
db_bytes=$(($(stat -c %s "$db") + $(stat -c %s "$db-wal" 2>/dev/null || echo 0)))
matches=$("$extract" --quiet --index "$db" --search "$word" | wc -l)

# A million paths: empty .mp3 files (hard links of a few, under the link limit of each), which the
# plug-in refuses at once, so that the walk and the index do the work.
million="$scratch/million"
if [ ! -d "$million" ]; then
  python3 - "$million" "$paths" <<'EOF'
import os, sys
top, total = sys.argv[1], int(sys.argv[2])
os.makedirs(top)
sources = []
for i in range(total):
    folder = os.path.join(top, f"{i // 1000:04d}")
    if i % 1000 == 0:
        os.mkdir(folder)
    if i % 60000 == 0:
        sources.append(os.path.join(top, f"source{len(sources)}.mp3"))
        open(sources[-1], "w").close()
    os.link(sources[-1], os.path.join(folder, f"{i:07d}.mp3"))
EOF
fi
rm -f "$scratch/million.db"*
start=$(date +%s%N)
python3 "$here/peak_rss.py" "$extract" --quiet --index "$scratch/million.db" "$million" \
  >"$results/million-rss.txt"
million_seconds=$((($(date +%s%N) - start) / 1000000000))
# --status on the million rows, idle, and beside a first index of the tree: whether its progress
# moves and how far its time left is from the real one.
hyperfine --style basic --runs 20 --warmup 2 --export-json "$results/status.json" \
  -n "status, 1M rows" "'$extract' --index '$scratch/million.db' --status >/dev/null" \
  >"$results/status.txt"
python3 "$here/status.py" "$extract" "$scratch/status.db" "$tree" >"$results/status-progress.json"
million_rows=$(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from files').fetchone()[0])" "$scratch/million.db")

machine="$(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, $(free -g |
  awk '/^Mem:/{print $2}') GiB RAM; load average $load at the start; $(date -u +%Y-%m-%d)"
python3 - "$results" "$count" "$db_bytes" "$matches" "$word" "$million_rows" "$million_seconds" \
  "$machine" <<'EOF' | tee "$results/report.md"
import json, sys, re
results, count, db_bytes, matches, word, million_rows, million_seconds, machine = sys.argv[1:]
count = int(count)
first = {r["command"]: r for r in json.load(open(f"{results}/first.json"))["results"]}
rerun = {r["command"]: r for r in json.load(open(f"{results}/rerun.json"))["results"]}
index, jsonl = first["index, first run"]["median"], first["JSON Lines"]["median"]
again = rerun["index re-run, nothing changed"]["median"]
search = rerun[f"search {word}"]["median"]
status = json.load(open(f"{results}/status.json"))["results"][0]["median"]
progress = json.load(open(f"{results}/status-progress.json"))
ratios = progress["ratios"]
rss = open(f"{results}/million-rss.txt").read().strip().splitlines()[0]
host = float(re.search(r"host ([0-9.]+) MiB", rss).group(1))
def verdict(ok): return "met" if ok else "**not met**"
print(f"""# --index on {count} files

Written by bench/index.sh. Machine: {machine}. Default -j (one worker per core), the real
plug-in; the million paths are empty .mp3 files, which it refuses at once.

| measure | value | target |
|---|---:|---|
| first run with --index (median) | {index:.2f} s | |
| the same run printing JSON Lines | {jsonl:.2f} s | |
| --index slower by | {100 * (index / jsonl - 1):.0f}% | at most 15%: {verdict(index <= 1.15 * jsonl)} |
| re-run over the unchanged tree | {again:.3f} s, {count / again:,.0f} files/s | at least 200,000/s: {verdict(count / again >= 200000)} |
| database bytes per file | {int(db_bytes) / count:.0f} | |
| `--search {word}` ({matches} matches, output to /dev/null) | {1000 * search:.0f} ms | under 50 ms: {verdict(search < 0.05)} |
| host's peak resident size over {int(million_rows):,} paths | {host:.1f} MiB ({float(million_seconds):.0f} s) | under 200 MiB: {verdict(host < 200)} |
| `--status` on the idle index of {int(million_rows):,} rows | {1000 * status:.0f} ms | under 50 ms: {verdict(status < 0.05)} |
| `--status` beside a first index ({progress["seconds"]:.1f} s, {progress["samples"]} asked) | {progress["moving"]} different counts; time left / real: {min(ratios, default=0):.2f} to {max(ratios, default=0):.2f} | within a factor of two: {verdict(bool(ratios) and progress["within_two"] == len(ratios))} |
""")
EOF
cp "$results/report.md" "$here/INDEX_RESULTS.md"
echo "index.sh: the trees stay in $scratch for the next run (SCRATCH=$scratch)"
