#!/usr/bin/env python3
"""Watch mode under load: a burst of new files in a large watched tree, then idle and churn.

  bench/watch.py [--program build/host/daxi-extract] [--tree 100000] [--burst 10000] [--soak 600]

Builds a tree of --tree files (hard links of a few real media files), indexes it with
--index --watch, then writes --burst new files as fast as it can and measures, per file, the
time from its last write to its row in the index (p50, p99, max). It then compares the index with
a fresh --index run over the same tree (no event lost, no stale row), measures the CPU the idle
watcher uses in 10 s, and runs --soak seconds of create/modify/delete churn, sampling the
watcher's resident size. Prints a Markdown report and writes it to bench/results/.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SAMPLES = [os.path.join(ROOT, "samples", kind) for kind in ("audio", "photo", "video")]


def sample_files():
    files = []
    for folder in SAMPLES:
        for name in sorted(os.listdir(folder)):
            files.append(os.path.join(folder, name))
    return files


def make_tree(root, count, samples):
    per_folder = 1000
    for i in range(count):
        folder = os.path.join(root, "d%03d" % (i // per_folder))
        if i % per_folder == 0:
            os.makedirs(folder, exist_ok=True)
        sample = samples[i % len(samples)]
        os.link(sample, os.path.join(folder, "f%06d%s" % (i, os.path.splitext(sample)[1])))


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rows(db):
    connection = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=30)
    try:
        return connection.execute(
            "SELECT CAST(path AS TEXT), size, kind, result, reason, attributes FROM files"
        ).fetchall()
    finally:
        connection.close()


def wait_for(condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "host", "daxi-extract"))
    parser.add_argument("--tree", type=int, default=100000)
    parser.add_argument("--burst", type=int, default=10000)
    parser.add_argument("--soak", type=int, default=600)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="daxi-watch-bench-")
    report = []
    try:
        tree = os.path.join(work, "tree")
        db = os.path.join(work, "index.db")
        samples = sample_files()
        make_tree(tree, args.tree, samples)
        err = open(os.path.join(work, "err.txt"), "w+")
        started = time.time()
        watcher = subprocess.Popen(
            [args.program, "--index", db, "--watch", tree], stdout=subprocess.DEVNULL, stderr=err)
        if not wait_for(lambda: "watching " in open(err.name).read(), 3600):
            sys.exit("watch.py: the watcher never started watching")
        first_index = time.time() - started

        # The burst: new files in existing and new folders, each written once.
        written = {}
        payload = open(samples[0], "rb").read()
        for i in range(args.burst):
            folder = os.path.join(tree, "d%03d" % (i % 50) if i % 2 else "burst%02d" % (i % 20))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "new%06d.mp3" % i)
            with open(path, "wb") as out:
                out.write(payload)
            written[path] = time.time()
        seen = {}
        connection = sqlite3.connect("file:%s?mode=ro" % db, uri=True, timeout=30)

        def all_seen():
            now = time.time()
            for (path,) in connection.execute("SELECT CAST(path AS TEXT) FROM files WHERE "
                                              "CAST(path AS TEXT) LIKE '%/new______.mp3'"):
                seen.setdefault(path, now)
            return len(seen) >= len(written)

        complete = wait_for(all_seen, 120)
        connection.close()
        delays = [seen[p] - written[p] for p in written if p in seen]

        # Nothing lost, nothing stale: the watched index equals a fresh one.
        time.sleep(2)
        fresh = os.path.join(work, "fresh.db")
        subprocess.run([args.program, "--quiet", "--index", fresh, tree], check=False)
        same = sorted(rows(db)) == sorted(rows(fresh))

        # Idle: no CPU between events.
        before = cpu_seconds(watcher.pid)
        time.sleep(10)
        idle_cpu = cpu_seconds(watcher.pid) - before

        # Churn: create, modify and delete, sampling the resident size.
        samples_rss = [rss_kib(watcher.pid)]
        churn = os.path.join(tree, "churn")
        os.makedirs(churn, exist_ok=True)
        end = time.time() + args.soak
        step = 0
        next_sample = time.time() + 10
        while time.time() < end:
            for i in range(50):
                name = os.path.join(churn, "c%d-%d.mp3" % (step, i))
                with open(name, "wb") as out:
                    out.write(payload)
                old = os.path.join(churn, "c%d-%d.mp3" % (step - 1, i))
                if os.path.exists(old):
                    with open(old, "ab") as out:
                        out.write(b"x")
                gone = os.path.join(churn, "c%d-%d.mp3" % (step - 2, i))
                if os.path.exists(gone):
                    os.remove(gone)
            step += 1
            time.sleep(1)
            if time.time() >= next_sample:
                samples_rss.append(rss_kib(watcher.pid))
                next_sample += 10
        watcher.terminate()
        status = watcher.wait(timeout=60)

        report += [
            "# Watch mode, %s" % time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "",
            "Machine: %d cores; program %s" % (os.cpu_count(), args.program),
            "",
            "| measure | value |",
            "|---|---|",
            "| watched tree | %d files (hard links of %d samples) |" % (args.tree, len(samples)),
            "| first index, watches set | %.1f s |" % first_index,
            "| burst | %d new files, %s in the index |" % (
                args.burst, "all" if complete else "%d" % len(seen)),
            "| delay from last write to row: p50 / p99 / max | %.2f / %.2f / %.2f s |" % (
                percentile(delays, 0.5), percentile(delays, 0.99), max(delays)),
            "| index equals a fresh run's | %s |" % ("yes" if same else "NO"),
            "| CPU while idle for 10 s | %.2f s |" % idle_cpu,
            "| resident size over %d s of churn: first / last / max | %d / %d / %d KiB |" % (
                args.soak, samples_rss[0], samples_rss[-1], max(samples_rss)),
            "| exit status after SIGTERM | %d |" % status,
        ]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = "\n".join(report) + "\n"
    print(text)
    results = os.path.join(HERE, "results")
    os.makedirs(results, exist_ok=True)
    with open(os.path.join(results, "watch-%s.md" % time.strftime("%Y%m%dT%H%M%SZ",
                                                               time.gmtime())), "w") as out:
        out.write(text)


if __name__ == "__main__":
    main()
