#!/usr/bin/env python3
"""Tables of a bench/run.sh run.

  report.py summary --cores N RESULTS_DIR      files per second per kind and tool, in short
  report.py throughput --cores N RESULTS_DIR   files per second per kind and tool, ratios, targets
  report.py media-calls RESULTS_DIR            the media library alone, per call, beside the peers
  report.py bytes-read BYTES_TSV               bytes each tool read from each of the largest files
  report.py startup STARTUP_JSON               a one-file run's whole process time
  report.py whole --cores N WHOLE_JSON LIST    -j N over -j 1 on one pass of the whole corpus
  report.py reads READS_TSV                    read and seek calls per file, and bytes read
  report.py cold-reads COLD_TSV                disk requests per file with the files not cached
"""
import argparse
import glob
import json
import os
import re

kKinds = ["photo", "audio", "video", "playlist"]
kOurs = "daxi-extract"
kPeers = ["exiftool", "mediainfo", "ffprobe"]

# (kind, peer name prefix, least ratio of ours at -j 1 to the peer)
kRatioTargets = [("photo", "exiftool", 8), ("audio", "exiftool", 8), ("video", "ffprobe", 20)]
kPhotosPerSecond = 1000
kScaling = 0.7
# (kind, peer name prefix, least ratio of the media library's per-call rate to the peer's)
kCallTargets = [("photo", "exiftool", 5), ("audio", "exiftool", 5), ("video", "ffprobe", 10)]
kWholeFileBytes = 8 * 1024 * 1024
kStartupMs = 15


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def extracted(path):
    """Files our program gave result 1 for, from its kept JSON Lines output."""
    good = 0
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    good += json.loads(line).get("result") == 1
                except ValueError:
                    pass
    except OSError:
        return None
    return good


def load_runs(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)["results"]


def kind_runs(results, kind):
    """The kind's file count and its single-pass runs (ffprobe's included), or None."""
    path = os.path.join(results, f"{kind}.json")
    if not os.path.exists(path):
        return None
    files = count_lines(os.path.join(results, "lists", f"{kind}.txt"))
    return files, load_runs(path) + load_runs(os.path.join(results, f"{kind}.ffprobe.json"))


def summary(args):
    ours = [f"{kOurs} -j 1", f"{kOurs} -j {args.cores}"]
    print("Files per second over each kind's files (median of the runs):")
    print()
    print("| kind | files | " + " | ".join(ours + kPeers) + " |")
    print("|---|---:|" + "---:|" * len(ours + kPeers))
    for kind in kKinds:
        found = kind_runs(args.results, kind)
        if found is None:
            continue
        files, runs = found
        rates = {r["command"]: files / r["median"] for r in runs}
        cells = [f"{rates[tool]:.0f}" if tool in rates else "" for tool in ours]
        for peer in kPeers:
            theirs = [v for k, v in rates.items() if k.startswith(peer)]
            cells.append(f"{theirs[0]:.0f}" if theirs else "")
        print(f"| {kind} | {files} | " + " | ".join(cells) + " |")


def scaling(args):
    """Rates of -j 1 and -j N on each kind's list repeated, from the scaling runs."""
    rates = {}
    for kind in kKinds:
        runs = load_runs(os.path.join(args.results, f"{kind}.scaling.json"))
        if runs:
            files = count_lines(os.path.join(args.results, "lists", f"{kind}.x{args.repeat}.txt"))
            rates[kind] = (files, {r["command"]: files / r["median"] for r in runs})
    return rates


def throughput(args):
    rates = {}
    print("| kind | tool | files | seconds | files/s | ours -j 1 × | "
          f"ours -j {args.cores} × |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for kind in kKinds:
        found = kind_runs(args.results, kind)
        if found is None:
            continue
        files, runs = found
        rates[kind] = {r["command"]: files / r["median"] for r in runs}
        ours_1 = rates[kind].get(f"{kOurs} -j 1", 0)
        ours_n = rates[kind].get(f"{kOurs} -j {args.cores}", 0)
        for r in runs:
            rate = rates[kind][r["command"]]
            mine = r["command"].startswith(kOurs)
            ratio_1 = "" if mine else f"{ours_1 / rate:.1f}"
            ratio_n = "" if mine else f"{ours_n / rate:.1f}"
            seconds = f"{r['median']:.2f} ± {r['stddev'] or 0:.2f}"
            print(f"| {kind} | {r['command']} | {files} | {seconds} | {rate:.0f} | "
                  f"{ratio_1} | {ratio_n} |")
    print()
    print("Seconds are the median of the runs ± their standard deviation.")
    for kind in kKinds:
        if kind in rates:
            good = extracted(os.path.join(args.results, "out", f"{kind}.jsonl"))
            files = count_lines(os.path.join(args.results, "lists", f"{kind}.txt"))
            print(f"- {kind}: {kOurs} gave result 1 for {good} of {files} files")
    print()
    print("Targets:")
    for kind, peer, least in kRatioTargets:
        if kind not in rates:
            continue
        ours = rates[kind].get(f"{kOurs} -j 1", 0)
        theirs = [v for k, v in rates[kind].items() if k.startswith(peer)]
        if theirs:
            ratio = ours / theirs[0]
            print(f"- {kind}: -j 1 is {ratio:.1f}× {peer} (target {least}×): "
                  f"{'met' if ratio >= least else 'NOT met'}")
    if "photo" in rates:
        ours = rates["photo"].get(f"{kOurs} -j 1", 0)
        print(f"- photo: -j 1 does {ours:.0f} files/s (target {kPhotosPerSecond}): "
              f"{'met' if ours >= kPhotosPerSecond else 'NOT met'}")
    steady = scaling(args)
    for kind in kKinds:
        if kind not in steady:
            continue
        files, steady_rates = steady[kind]
        one = steady_rates.get(f"{kOurs} -j 1", 0)
        many = steady_rates.get(f"{kOurs} -j {args.cores}", 0)
        if one > 0:
            scale = many / one
            least = kScaling * args.cores
            print(f"- {kind}: -j {args.cores} is {scale:.1f}× -j 1 (target {least:.1f}×): "
                  f"{'met' if scale >= least else 'NOT met'}; on the list {args.repeat} times over,"
                  f" {files} calls, {one:.0f} and {many:.0f} files/s")


def media_calls(args):
    print("The media library alone, one call per file, single thread, warm cache"
          " (bench_media_calls), beside the peers' time per file in the runs above:")
    print()
    print("| kind | files | failed | median µs per call | mean µs per call |"
          " exiftool µs per file | ffprobe µs per file |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    per_file = {}
    with open(os.path.join(args.results, "media_calls.tsv")) as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    for kind, files, failed, median_us, mean_us in rows:
        peers = {}
        found = kind_runs(args.results, kind)
        for r in found[1] if found else []:
            for peer in ("exiftool", "ffprobe"):
                if r["command"].startswith(peer):
                    peers[peer] = 1e6 * r["median"] / int(files)
        per_file[kind] = (float(mean_us), peers)
        cells = [f"{peers[p]:.0f}" if p in peers else "" for p in ("exiftool", "ffprobe")]
        print(f"| {kind} | {files} | {failed} | {float(median_us):.0f} | {float(mean_us):.0f} | "
              f"{' | '.join(cells)} |")
    print()
    print("Targets (mean time per call against the peer's mean time per file):")
    for kind, peer, least in kCallTargets:
        if kind not in per_file or peer not in per_file[kind][1]:
            continue
        ours, peers = per_file[kind]
        ratio = peers[peer] / ours if ours > 0 else 0
        print(f"- {kind}: a call is {ratio:.1f}× faster than {peer} per file (target {least}×): "
              f"{'met' if ratio >= least else 'NOT met'}")


# read(3</path>, ""..., 65536) = 4096 and the like; -y puts the fd's path in angle brackets.
kReadCall = re.compile(r"^(?:read|pread64|readv|preadv|preadv2)\(\d+<(.*?)>,.*\) = (\d+)$")
kMapCall = re.compile(r"^mmap\([^,]*, (\d+), [^,]*, [^,]*, \d+<(.*?)>,.*\) = 0x")


def traced_bytes(prefix, path):
    read = mapped = 0
    for trace in glob.glob(glob.escape(prefix) + ".*"):
        with open(trace, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.rstrip("\n")
                m = kReadCall.match(line)
                if m and m.group(1) == path:
                    read += int(m.group(2))
                    continue
                m = kMapCall.match(line)
                if m and m.group(2) == path:
                    mapped += int(m.group(1))
    return read, mapped


def bytes_read(args):
    rows = []
    with open(args.tsv) as f:
        for line in f:
            tool, path, prefix = line.rstrip("\n").split("\t")
            real = os.path.realpath(path)
            read, mapped = traced_bytes(prefix, real)
            rows.append((path, os.path.getsize(path), tool, read, mapped))
    print("| file | size | tool | bytes read | of the file | mmap'd |")
    print("|---|---:|---|---:|---:|---:|")
    for path, size, tool, read, mapped in rows:
        print(f"| {os.path.basename(path)} | {size} | {tool} | {read} | "
              f"{100 * read / size:.2f}% | {mapped} |")
    print()
    print("Targets:")
    for path, size, tool, read, mapped in rows:
        if not tool.startswith(kOurs) or "/video/" not in path:
            continue
        exiftool = [r[3] for r in rows if r[0] == path and r[2].startswith("exiftool")]
        name = os.path.basename(path)
        if exiftool:
            print(f"- {name}: {kOurs} read {read} bytes, exiftool {exiftool[0]} (target: no more):"
                  f" {'met' if read <= exiftool[0] else 'NOT met'}")
        if size > kWholeFileBytes:
            whole = read + mapped >= size
            print(f"- {name}: {size} bytes, not read whole: {'NOT met' if whole else 'met'}")


def startup(args):
    print("| run | mean ms | ± ms | target |")
    print("|---|---:|---:|---|")
    for r in load_runs(args.json):
        ms = 1000 * r["mean"]
        print(f"| {r['command']} | {ms:.1f} | {1000 * (r['stddev'] or 0):.1f} | "
              f"< {kStartupMs} ms: {'met' if ms < kStartupMs else 'NOT met'} |")


def whole(args):
    files = count_lines(args.list)
    rates = {r["command"]: files / r["median"] for r in load_runs(args.json)}
    one = rates.get(f"{kOurs} -j 1", 0)
    many = rates.get(f"{kOurs} -j {args.cores}", 0)
    if one <= 0:
        return
    per_worker = many / one / args.cores
    print(f"One pass over all {files} files: -j 1 {one:.0f} files/s, -j {args.cores} "
          f"{many:.0f} files/s, {many / one:.1f}×, {per_worker:.2f} per worker (target "
          f"{kScaling}): {'met' if per_worker >= kScaling else 'NOT met'}")


kTracedCall = re.compile(r"^(read|pread64|readv|preadv|preadv2|lseek)\(\d+<(.*?)>,.*\) = (-?\d+)")


def traced_calls(prefix, folder):
    """Read and seek calls on files under `folder`, and the bytes the reads returned."""
    calls = seeks = read = 0
    for trace in glob.glob(glob.escape(prefix) + ".*"):
        with open(trace, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = kTracedCall.match(line)
                if not m or not m.group(2).startswith(folder + "/"):
                    continue
                if m.group(1) == "lseek":
                    seeks += 1
                else:
                    calls += 1
                    read += max(int(m.group(3)), 0)
    return calls, seeks, read


def reads(args):
    rows = []
    with open(args.tsv) as f:
        for line in f:
            tool, kind, files, folder, prefix = line.rstrip("\n").split("\t")
            rows.append((kind, tool, int(files)) + traced_calls(prefix, folder))
    print("| kind | tool | files | reads per file | seeks per file | calls per file | "
          "KiB read per file |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for kind, tool, files, calls, seeks, read in rows:
        print(f"| {kind} | {tool} | {files} | {calls / files:.1f} | {seeks / files:.1f} | "
              f"{(calls + seeks) / files:.1f} | {read / files / 1024:.1f} |")
    print()
    print("Targets (read and seek calls per file, at most exiftool's):")
    for kind, tool, files, calls, seeks, read in rows:
        if not tool.startswith(kOurs) or kind == "video":
            continue
        theirs = [(c + s) / n for k, t, n, c, s, _ in rows if k == kind and t.startswith("exiftool")]
        if theirs:
            mine = (calls + seeks) / files
            print(f"- {kind}: {mine:.1f} against {theirs[0]:.1f}: "
                  f"{'met' if mine <= theirs[0] else 'NOT met'}")


def cold_reads(args):
    with open(args.tsv) as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not rows:
        print("Not measured: the corpus lies on no block device.")
        return
    print("Read requests the disk completed, and bytes it read, with each kind's files evicted from "
          "the page cache (bench/cold_reads.py, median of the runs):")
    print()
    print("| kind | tool | files | disk requests per file | KiB from the disk per file |")
    print("|---|---|---:|---:|---:|")
    for tool, kind, files, requests, read in rows:
        n = int(files)
        print(f"| {kind} | {tool} | {n} | {int(requests) / n:.2f} | {int(read) / n / 1024:.1f} |")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    p = sub.add_parser("summary")
    p.add_argument("--cores", type=int, required=True)
    p.add_argument("results")
    p.set_defaults(run=summary)
    p = sub.add_parser("throughput")
    p.add_argument("--cores", type=int, required=True)
    p.add_argument("--repeat", type=int, required=True)
    p.add_argument("results")
    p.set_defaults(run=throughput)
    p = sub.add_parser("media-calls")
    p.add_argument("results")
    p.set_defaults(run=media_calls)
    p = sub.add_parser("bytes-read")
    p.add_argument("tsv")
    p.set_defaults(run=bytes_read)
    p = sub.add_parser("startup")
    p.add_argument("json")
    p.set_defaults(run=startup)
    p = sub.add_parser("whole")
    p.add_argument("--cores", type=int, required=True)
    p.add_argument("json")
    p.add_argument("list")
    p.set_defaults(run=whole)
    p = sub.add_parser("reads")
    p.add_argument("tsv")
    p.set_defaults(run=reads)
    p = sub.add_parser("cold-reads")
    p.add_argument("tsv")
    p.set_defaults(run=cold_reads)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
