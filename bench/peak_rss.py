#!/usr/bin/env python3
"""Runs a command and reports the peak resident size of it and of every process it starts.

Each descendant's VmHWM is sampled from /proc while it runs, so a worker's high-water mark is
known apart from the host's. (wait4's ru_maxrss would not do: it counts this script's own pages
in the forked child before the exec.)
"""
import os
import subprocess
import sys
import time

kSampleSeconds = 0.02
kTargetMiB = 64


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def high_water_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit("usage: peak_rss.py COMMAND [ARGS...]")
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peaks = {}
    while True:
        pid, _, _ = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        todo = [proc.pid]
        while todo:
            current = todo.pop()
            peaks[current] = max(peaks.get(current, 0), high_water_kib(current))
            todo.extend(children(current))
        time.sleep(kSampleSeconds)
    host = peaks.pop(proc.pid, 0)
    worker = max(peaks.values(), default=0)
    print(f"Peak resident size of `{' '.join(os.path.basename(a) for a in command)}`:"
          f" host {host / 1024:.1f} MiB, largest worker {worker / 1024:.1f} MiB"
          f" ({len(peaks)} workers, VmHWM sampled every {kSampleSeconds * 1000:.0f} ms).")
    if not peaks:
        print("No worker process was seen.")
        return
    verdict = "met" if worker < kTargetMiB * 1024 else "NOT met"
    print(f"Target worker < {kTargetMiB} MiB: {verdict}.")


if __name__ == "__main__":
    main()
