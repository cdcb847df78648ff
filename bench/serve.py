#!/usr/bin/python3
"""Measures daxi-extract --serve over an index of ROWS files (default 1,000,000): one-word searches
with their facets, type-ahead prefixes, 100 clients at once asking a mix of what the page asks,
and the server's resident memory; beside the command line's --search of one word. Writes
bench/SERVE_RESULTS.md.

    bench/serve.py DAXI_EXTRACT [ROWS]

The rows are written straight into an index that daxi-extract made (songs, photos and videos
with titles, artists, albums, genres, cameras and dates drawn from small lists), and the
full-text index rebuilt from them, as the program's own writer would leave it."""
import http.client
import multiprocessing
import random
import urllib.parse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

program = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="daxi-serve-bench-")
db = os.path.join(work, "index.db")


def make_index():
    media = os.path.join(work, "media")
    os.makedirs(media)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=duration=1", os.path.join(media, "one.mp3")], check=True)
    subprocess.run([program, "--quiet", "--index", db, media], check=True)
    # Words people search for, spread so that a word matches about 1 % of the rows.
    sql = f"""
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {rows})
    INSERT INTO files (path, path_text, device, inode, size, mtime_ns, ctime_ns, kind, result,
                       attributes, producer, indexed_at)
    SELECT '/volume1/media/' || (i % 1000) || '/file' || i, '/volume1/media/' || (i % 1000) ||
           '/file' || i, 0, i, 1000 + i, 0, 0,
           CASE i % 10 WHEN 0 THEN 'photo' WHEN 1 THEN 'photo' WHEN 2 THEN 'video' ELSE 'audio' END,
           1,
           CASE WHEN i % 10 < 2 THEN json_object(
               'DAXIMDTitle', 'IMG ' || i,
               'DAXIMDAcquisitionModel', 'Camera ' || (i % 37),
               'DAXIMDContentCreationDate', 1262304000 + (i * 7919) % 400000000)
           ELSE json_object(
               'DAXIMDTitle', 'Song ' || (i % 5003) || ' word' || (i % 97),
               'DAXIMDCreator', CASE WHEN i % 113 = 0 THEN 'Björk' ELSE 'Artist ' || (i % 2003) END,
               'DAXIMDAlbum', 'Album ' || (i % 7001),
               'DAXIMDMusicalGenre', 'Genre ' || (i % 29),
               'DAXIMDDurationSecond', 60 + i % 600) END,
           (SELECT producer FROM files LIMIT 1), 0
    FROM n;
    INSERT INTO search(search) VALUES ('rebuild');
    PRAGMA wal_checkpoint(TRUNCATE);
    """
    subprocess.run(["sqlite3", db], input=sql, text=True, check=True)


def start():
    server = subprocess.Popen([program, "--index", db, "--serve", "127.0.0.1:0"],
                              stderr=subprocess.PIPE, text=True)
    port = int(re.search(r":(\d+)/", server.stderr.readline()).group(1))
    return server, port


refused = []  # the targets answered with another status than 200


def ask(port, target, statuses=(200,)):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    started = time.perf_counter()
    connection.request("GET", target)
    response = connection.getresponse()
    response.read()
    connection.close()
    if response.status != 200:
        refused.append(target)
    assert response.status in statuses, (target, response.status)
    return time.perf_counter() - started


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p / 100 * len(values)))]


def timed(port, target, count=100, statuses=(200,)):
    ask(port, target, statuses)  # a warm page cache, as a running service has
    return [ask(port, target, statuses) for _ in range(count)]


def first_asked(port, targets):
    """Each target asked once: none of them answered before, none kept."""
    return [ask(port, target) for target in targets]


def page_target(q, offset=0, kind="", where=()):
    """A request as the page sends it."""
    parameters = [("q", q)] + ([("kind", kind)] if kind else [])
    parameters += [("where", w) for w in where] + [("limit", "100"), ("offset", str(offset))]
    return "/api/search?" + urllib.parse.urlencode(parameters)


def page_mix():
    """What the page asks, the most asked first: its first load (every file), typed words and
    their prefixes, the next page of them, a kind, a facet clicked."""
    targets = [page_target("")]
    targets += [page_target("", kind=k) for k in ("audio", "photo", "video")]
    targets += [page_target("bj*"), page_target("björk*")]
    for i in range(97):
        targets += [page_target(f"word{i}*"), page_target(f"word{i}"),
                    page_target(f"word{i}*", 100)]
    for i in range(29):
        targets.append(page_target(f"word{i}*", where=(f"MusicalGenre=Genre {i}",)))
    rest = targets[1:]
    random.Random(7).shuffle(rest)
    return targets[:1] + rest


def client_process(port, mix, clients, first, stop, unique_share, serial, out):
    """`clients` clients in one process, each asking without pause until `stop`."""
    weights = [1 / (rank + 1) for rank in range(len(mix))]
    times = {"kept mix": [], "unique": []}
    lock = threading.Lock()

    def client(n):
        chance = random.Random(n)
        while time.time() < stop:
            if chance.random() < unique_share:
                with serial.get_lock():
                    k = serial.value
                    serial.value += 1
                which, target = "unique", page_target(f"word{k % 97}*", 100 * (2 + k // 97))
            else:
                which, target = "kept mix", chance.choices(mix, weights)[0]
            took = ask(port, target, (200, 503))
            with lock:
                times[which].append(took)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(first, first + clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put((times, len(refused)))


def concurrent(port, clients=100, seconds=20, unique_share=0.02, processes=10):
    """Each client asks without pause, in processes of their own so that the clients' own
    interpreter is not what they wait for. Of their requests, unique_share are pages asked by no
    one before (a word at an offset of its own); the others are drawn from page_mix() with the
    weight 1 / rank (Zipf), so that a few are asked often and most seldom."""
    mix = page_mix()
    stop = time.time() + seconds
    serial = multiprocessing.Value("q", 0)
    out = multiprocessing.Queue()
    each = clients // processes
    workers = [multiprocessing.Process(target=client_process,
                                       args=(port, mix, each, i * each, stop, unique_share,
                                             serial, out)) for i in range(processes)]
    for w in workers:
        w.start()
    times = {"kept mix": [], "unique": []}
    for _ in workers:
        got, refusals = out.get()
        for which in times:
            times[which] += got[which]
        refused.extend([None] * refusals)
    for w in workers:
        w.join()
    return times, len(mix)


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0


def main():
    load_before = open("/proc/loadavg").read().split()[0]
    started = time.monotonic()
    make_index()
    built = time.monotonic() - started
    size = os.path.getsize(db)
    server, port = start()
    try:
        # Each word and prefix asked once, so that the figures are of reading the index.
        word = first_asked(port, [page_target(f"word{i}") for i in range(97)])
        prefix = first_asked(port, [page_target(f"word{i}*") for i in range(10, 97)])
        # Once, before any answer of it is kept.
        everything = ask(port, "/api/search?q=", (200, 503))
        again = timed(port, "/api/search?q=word42")
        many, mix_size = concurrent(port)
        everyone = many["kept mix"] + many["unique"]
        load_after = open("/proc/loadavg").read().split()[0]
        rss = resident_mib(server.pid)
    finally:
        server.terminate()
        server.wait()
    cli = []
    for _ in range(10):
        t = time.perf_counter()
        subprocess.run([program, "--index", db, "--search", "word42"], stdout=subprocess.DEVNULL,
                       check=True)
        cli.append(time.perf_counter() - t)
    matches = subprocess.run([program, "--index", db, "--search", "word42"], capture_output=True,
                             check=True).stdout.count(b"\n")

    ms = lambda v: f"{1000 * v:.0f} ms"
    verdict = lambda ok: "met" if ok else "NOT met"
    report = f"""# Search service: results of a run

`bench/serve.py` on {time.strftime('%Y-%m-%d', time.gmtime())}, {os.cpu_count()} CPUs, load
{load_before} at the start and {load_after} after the 100 clients; an index of {rows:,} rows
({size / 2**20:.0f} MiB, made in {built:.0f} s), the page cache warm.

| measure | result | target |
|---|---|---|
| one-word searches with facets (`q=word0` … `word96`, some 8,200 matches each, a page of 100), each asked once: p50 / p95 | {ms(statistics.median(word))} / {ms(percentile(word, 95))} | p95 under 50 ms: {verdict(percentile(word, 95) < 0.05)} |
| type-ahead `q=word10*` … `word96*` with facets, each asked once: p50 / p95 | {ms(statistics.median(prefix))} / {ms(percentile(prefix, 95))} | p95 under 50 ms: {verdict(percentile(prefix, 95) < 0.05)} |
| `q=word42` asked again (its answer kept), p50 / p95 | {ms(statistics.median(again))} / {ms(percentile(again, 95))} | |
| 100 clients at once for 20 s, the page's mix ({mix_size} searches, Zipf) and 2 % pages asked by no one before: requests, p50 / p99 | {len(everyone):,}, {ms(statistics.median(everyone))} / {ms(percentile(everyone, 99))} | p99 under 200 ms: {verdict(percentile(everyone, 99) < 0.2)} |
| … of them the {len(many["kept mix"]):,} of the mix, p50 / p99 | {ms(statistics.median(many["kept mix"]))} / {ms(percentile(many["kept mix"], 99))} | |
| … of them the {len(many["unique"]):,} pages asked by no one before, p50 / p99 | {ms(statistics.median(many["unique"]))} / {ms(percentile(many["unique"], 99))} | |
| `q=` (every file, facets over all {rows:,}), asked once | {ms(everything)} | past the 1 s bound it answers 503 |
| requests answered 503 (past the 1 s bound) | {len(refused)} | |
| server's peak resident size | {rss:.1f} MiB | under 100 MiB: {verdict(rss < 100)} |
| `--search word42` from the command line ({matches:,} lines to /dev/null), p50 | {ms(statistics.median(cli))} | (for comparison) |

A search's answer is two queries: the page (FTS5 ranks every match to give the best 100) and
its summary (the count and facets, which read the attributes of every match), read at once on
two reading connections when a second one is free. The service keeps
recent answers, and the summaries shared by the pages of one search, for every client until a
commit; the first two rows are of searches asked for the first time (each word once), the third
of one asked again. The 100 clients run in 10 processes and ask without pause, each waiting for
its answer, so that the 2 % never asked before come at a rate that grows with the throughput;
the mix is what the page sends: its first load (`q=`), words typed and their prefixes, the next
page, a kind, a facet clicked (one search of the mix is asked 1/rank as often as the first). The
load figures are of other work on the same machine. The search of every file (`q=`) counts its
facets over all the rows: past about a million rows it nears the 1 s bound.
"""
    results = os.path.join(here, "SERVE_RESULTS.md")
    # The sections written by hand after this run's (comparisons of runs) stay.
    kept = ""
    if os.path.exists(results):
        before = open(results).read()
        if "\n## " in before:
            kept = before[before.index("\n## "):]
    with open(results, "w") as f:
        f.write(report + kept)
    print(report)
    shutil.rmtree(work, ignore_errors=True)


main()
