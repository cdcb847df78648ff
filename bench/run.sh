#!/usr/bin/env bash
# Measures daxi-extract beside exiftool, ffprobe and mediainfo on the corpus bench/make-corpus.sh
# made, in one run: files per second per kind, bytes each tool reads from the largest files, and
# the peak resident size of a worker. Raw results go to bench/results/<time>/ (and results/latest),
# the report to bench/RESULTS.md.
#
#   bench/run.sh
#
# BUILD_DIR, RUNS, WARMUP and REPEAT (the scaling runs' copies of each list) override the defaults
# below; DAXI_EXTRACT names another build or an
# installed copy of the program to measure.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
corpus="$here/corpus"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-3}"
warmup="${WARMUP:-1}"
repeat="${REPEAT:-32}"
cores=$(nproc)
results="$here/results/$(date -u +%Y%m%dT%H%M%SZ)"
kKinds=(photo audio video playlist)

die() {
  echo "run.sh: $*" >&2
  exit 2
}

for tool in hyperfine exiftool ffprobe mediainfo strace python3 cmake; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -d "$corpus/photo" ] || die "no corpus at $corpus; run bench/make-corpus.sh first"

echo "run.sh: building into $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDAXI_TESTS=OFF >/dev/null
cmake --build "$build" -j "$cores" >/dev/null
extract="${DAXI_EXTRACT:-$build/host/daxi-extract}"
[ -x "$extract" ] || die "the build made no $extract"

load=$(cut -d' ' -f1 /proc/loadavg)
mkdir -p "$results/lists" "$results/out"
ln -sfn "$(basename "$results")" "$here/results/latest"

for kind in "${kKinds[@]}"; do
  find "$corpus/$kind" -type f ! -name '.*' | LC_ALL=C sort >"$results/lists/$kind.txt"
done

# One pass of our program per kind, kept, to count what it really extracted.
for kind in "${kKinds[@]}"; do
  "$extract" -j "$cores" --quiet "$corpus/$kind" >"$results/out/$kind.jsonl" || true
done

# Throughput: each command handles one kind's whole file list. The per-file ffprobe loop costs a
# process start per file, so it runs without a warm-up (the runs before it warmed the cache).
# Scaling is measured on the list repeated 32 times: with fewer calls per worker, starting the
# workers and the last stragglers dominate a run of a fraction of a second.
for kind in "${kKinds[@]}"; do
  list="$results/lists/$kind.txt"
  repeated="$results/lists/$kind.x$repeat.txt"
  for _ in $(seq "$repeat"); do cat "$list"; done >"$repeated"
  echo "run.sh: $kind, $(wc -l <"$list") files"
  commands=(
    -n "daxi-extract -j 1" "'$extract' -j 1 --quiet '$corpus/$kind' >/dev/null"
    -n "daxi-extract -j $cores" "'$extract' -j $cores --quiet '$corpus/$kind' >/dev/null"
    -n "exiftool -fast2 (one batch)" "exiftool -j -r -fast2 -q -q -@ '$list' >/dev/null"
  )
  if [ "$kind" != playlist ]; then
    commands+=(-n "mediainfo (one process)" "xargs -d '\\n' -s 1000000 -a '$list' \
mediainfo --Output=JSON >/dev/null")
  fi
  hyperfine --style basic --ignore-failure --runs "$runs" --warmup "$warmup" \
    --export-json "$results/$kind.json" "${commands[@]}" >"$results/$kind.hyperfine.txt"
  if [ "$kind" = audio ] || [ "$kind" = video ]; then
    hyperfine --style basic --ignore-failure --runs "$runs" \
      --export-json "$results/$kind.ffprobe.json" -n "ffprobe (per file)" \
      "while IFS= read -r f; do ffprobe -v quiet -show_format -show_streams -of json \"\$f\" \
>/dev/null; done <'$list'" >>"$results/$kind.hyperfine.txt"
  fi
  hyperfine --style basic --ignore-failure --runs "$runs" --warmup "$warmup" \
    --export-json "$results/$kind.scaling.json" \
    -n "daxi-extract -j 1" "'$extract' -j 1 --quiet --stdin <'$repeated' >/dev/null" \
    -n "daxi-extract -j $cores" "'$extract' -j $cores --quiet --stdin <'$repeated' >/dev/null" \
    >>"$results/$kind.hyperfine.txt"
done

# Bytes read from the three largest audio and video files, per tool, counted by strace.
largest=()
for kind in audio video; do
  mapfile -t -O "${#largest[@]}" largest < <(xargs -d '\n' -a "$results/lists/$kind.txt" \
    stat -c '%s %n' | sort -rn | head -3 | cut -d' ' -f2-)
done
mkdir -p "$results/strace"
: >"$results/bytes.tsv"
for file in "${largest[@]}"; do
  while IFS='|' read -r tool command; do
    prefix="$results/strace/$(basename "$file").${tool// /_}"
    rm -f "$prefix".*
    # shellcheck disable=SC2086  # the command's words are split on purpose
    strace -f -ff -qq -y -s 0 -e trace=read,pread64,readv,preadv,preadv2,mmap -e signal=none \
      -o "$prefix" $command "$file" </dev/null >/dev/null 2>&1 || true
    printf '%s\t%s\t%s\n' "$tool" "$file" "$prefix" >>"$results/bytes.tsv"
  done <<EOF
daxi-extract|$extract -j 1 --quiet
exiftool -fast2|exiftool -j -fast2
ffprobe|ffprobe -v quiet -show_format -show_streams -of json
mediainfo|mediainfo --Output=JSON
EOF
done

# Start-up: a whole process reading one photo or one tagged MP3, the plug-in loaded, one call made.
startup_photo=$(grep -m1 '/gen/jpg/' "$results/lists/photo.txt")
startup_mp3=$(grep -m1 '/gen/mp3/' "$results/lists/audio.txt")
hyperfine --style basic -N --ignore-failure --runs 50 --warmup 5 \
  --export-json "$results/startup.json" \
  -n "one photo" "$extract -j 1 --quiet $startup_photo" \
  -n "one tagged MP3" "$extract -j 1 --quiet $startup_mp3" >"$results/startup.hyperfine.txt"

# Scaling over one pass of the whole corpus, at as many workers as cores up to 8.
wide=$((cores < 8 ? cores : 8))
for kind in "${kKinds[@]}"; do cat "$results/lists/$kind.txt"; done >"$results/lists/all.txt"
hyperfine --style basic --ignore-failure --runs "$runs" --warmup "$warmup" \
  --export-json "$results/whole.json" \
  -n "daxi-extract -j 1" "'$extract' -j 1 --quiet --stdin <'$results/lists/all.txt' >/dev/null" \
  -n "daxi-extract -j $wide" \
  "'$extract' -j $wide --quiet --stdin <'$results/lists/all.txt' >/dev/null" \
  >"$results/whole.hyperfine.txt"

# Read and seek calls on the media files, and bytes read from them, per kind and tool, at -j 1.
mkdir -p "$results/reads"
: >"$results/reads.tsv"
for kind in photo audio video; do
  list="$results/lists/$kind.txt"
  while IFS='|' read -r tool command; do
    prefix="$results/reads/$kind.${tool// /_}"
    rm -f "$prefix".*
    # shellcheck disable=SC2086  # the command's words are split on purpose
    strace -f -ff -qq -y -s 0 -e trace=read,pread64,readv,preadv,preadv2,lseek -e signal=none \
      -o "$prefix" $command <"$list" >/dev/null 2>&1 || true
    printf '%s\t%s\t%s\t%s\t%s\n' "$tool" "$kind" "$(wc -l <"$list")" \
      "$(realpath "$corpus/$kind")" "$prefix" >>"$results/reads.tsv"
  done <<EOF
daxi-extract|$extract -j 1 --quiet --stdin
exiftool -fast2|exiftool -j -fast2 -q -q -@ -
EOF
done

# What each tool asks of the disk with the kind's files out of the page cache: the requests a
# network share or a spinning disk would serve.
: >"$results/cold.tsv"
for kind in photo audio video; do
  list="$results/lists/$kind.txt"
  python3 "$here/cold_reads.py" daxi-extract "$kind" "$list" "$runs" \
    "$extract" -j 1 --quiet --stdin >>"$results/cold.tsv"
  python3 "$here/cold_reads.py" "exiftool -fast2" "$kind" "$list" "$runs" \
    exiftool -j -fast2 -q -q -@ - >>"$results/cold.tsv"
done

# Peak resident size of the host and its workers over the whole corpus.
python3 "$here/peak_rss.py" "$extract" -j 1 --quiet "$corpus" >"$results/rss.txt"

calls=()
for kind in "${kKinds[@]}"; do calls+=("$kind=$results/lists/$kind.txt"); done
"$build/bench/bench_media_calls" "${calls[@]}" >"$results/media_calls.tsv"

"$build/bench/bench_getmeta" --benchmark_min_time=0.5 >"$results/getmeta.txt" 2>&1 ||
  echo "run.sh: bench_getmeta failed, see $results/getmeta.txt" >&2

{
  echo "# The last benchmark run"
  echo
  echo "Written by bench/run.sh (see the README's Benchmarks section); its raw results were in"
  echo "bench/results/$(basename "$results")/."
  echo
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $cores cores," \
    "$(free -g | awk '/^Mem:/{print $2}') GiB RAM; load average $load at the start; $(date -u +%Y-%m-%d)"
  echo
  echo "## Summary"
  echo
  python3 "$here/report.py" summary --cores "$cores" "$results"
  echo
  echo "## Throughput"
  echo
  python3 "$here/report.py" throughput --cores "$cores" --repeat "$repeat" "$results"
  echo
  echo "## The media library alone"
  echo
  python3 "$here/report.py" media-calls "$results"
  echo
  echo "## Start-up"
  echo
  python3 "$here/report.py" startup "$results/startup.json"
  echo
  echo "## Scaling over one pass"
  echo
  python3 "$here/report.py" whole --cores "$wide" "$results/whole.json" "$results/lists/all.txt"
  echo
  echo "## Reads per file"
  echo
  python3 "$here/report.py" reads "$results/reads.tsv"
  echo
  echo "## Reads from the disk, files not cached"
  echo
  python3 "$here/report.py" cold-reads "$results/cold.tsv"
  echo
  echo "## Bytes read"
  echo
  python3 "$here/report.py" bytes-read "$results/bytes.tsv"
  echo
  echo "## Memory"
  echo
  cat "$results/rss.txt"
  echo
  echo "## GetMeta"
  echo
  echo "One GetMeta call on a small file of each kind (bench_getmeta):"
  echo
  echo '```'
  sed -n '/^---/,$p' "$results/getmeta.txt"
  echo '```'
} | tee "$results/report.md"
cp "$results/report.md" "$here/RESULTS.md"
