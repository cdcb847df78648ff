#!/usr/bin/env python3
"""What a command asks of the disk over a list of files that are not in the page cache.

  cold_reads.py TOOL KIND LIST RUNS COMMAND...

Evicts the list's files from the page cache (posix_fadvise DONTNEED: no root needed, nothing is
lost, the files are only read again), runs the command, and counts the read requests the disk
holding the files completed meanwhile, and the bytes they read (/proc/diskstats). The command runs
once before, so that the program and its libraries are cached and only the media files are cold.
The command reads the list on its standard input. Prints "TOOL KIND FILES REQUESTS BYTES"
(tab-separated, medians of RUNS runs), or nothing when the files lie on no block device (tmpfs,
overlay). Other reads of the same disk meanwhile count too: an idle machine is assumed. On a
network share the requests are round trips; on a spinning disk, each may be a seek.
"""
import os
import statistics
import subprocess
import sys


def disk_of(path):
    """The /proc/diskstats name of the block device that holds path, or None."""
    device = os.stat(path).st_dev
    wanted = (os.major(device), os.minor(device))
    with open("/proc/diskstats") as f:
        for line in f:
            fields = line.split()
            if (int(fields[0]), int(fields[1])) == wanted:
                return fields[2]
    return None


def disk_reads(name):
    with open("/proc/diskstats") as f:
        for line in f:
            fields = line.split()
            if fields[2] == name:
                return int(fields[3]), int(fields[5]) * 512
    raise RuntimeError(f"{name} left /proc/diskstats")


def evict(paths):
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            continue
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def main():
    tool, kind, list_path, runs = sys.argv[1:5]
    command = sys.argv[5:]
    with open(list_path) as f:
        paths = [line.rstrip("\n") for line in f if line.strip()]
    if not paths:
        return
    disk = disk_of(paths[0])
    if disk is None:
        return
    def run():
        with open(list_path) as stdin:
            subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    requests, read = [], []
    for _ in range(int(runs)):
        run()
        os.sync()
        evict(paths)
        before = disk_reads(disk)
        run()
        after = disk_reads(disk)
        requests.append(after[0] - before[0])
        read.append(after[1] - before[1])
    print(f"{tool}\t{kind}\t{len(paths)}\t{statistics.median(requests):.0f}\t"
          f"{statistics.median(read):.0f}")


if __name__ == "__main__":
    main()
