#!/usr/bin/python3
"""--status beside a first index: runs `daxi-extract --index DB TREE` from an empty index, asks
--status every tenth of a second, and compares each time left it gave with the time the run
really took from then on. Prints one line of JSON: the samples, how many showed a moving count,
and the ratios of estimate to real time left past a tenth of the run.

    bench/status.py DAXI_EXTRACT DB TREE [ARGS...]
"""
import json
import os
import re
import subprocess
import sys
import time

extract, db, tree, *args = sys.argv[1:]
for suffix in ("", "-wal", "-shm"):
    if os.path.exists(db + suffix):
        os.remove(db + suffix)
progress = re.compile(
    r"(\d+) files found, (\d+) handled .*\n  \d+ files/s, about ([0-9.]+) (s|min) left")

start = time.monotonic()
run = subprocess.Popen([extract, "--quiet", "--index", db, *args, tree])
samples = []
while run.poll() is None:
    status = subprocess.run([extract, "--index", db, "--status"], capture_output=True, text=True)
    m = progress.search(status.stdout)
    if m:
        left = float(m.group(3)) * (60 if m.group(4) == "min" else 1)
        samples.append((time.monotonic(), int(m.group(1)), int(m.group(2)), left))
    time.sleep(0.1)
end = time.monotonic()
total = end - start
ratios = []
for at, found, handled, estimate in samples:
    real = end - at
    # The first tenth is the workers' start-up and the rate's first guess.
    if at - start >= total / 10 and real > 0.2:
        ratios.append(estimate / real)
handled = [s[2] for s in samples]
print(json.dumps({
    "seconds": round(total, 2),
    "samples": len(samples),
    "moving": len(set(handled)),
    "ratios": sorted(round(r, 2) for r in ratios),
    "within_two": sum(1 for r in ratios if 0.5 <= r <= 2),
}))
