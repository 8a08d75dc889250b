#!/usr/bin/env python3
"""Queries beside `vexlin watch` applying edits: how many fail.

Usage: python bench/concurrent_reads.py REPO [EDITS] [READERS]

Starts `vexlin watch --json REPO` and waits for its first line (the graph is
up to date). Then READERS loops (default 3), each a new `vexlin search`
process after another (`--no-check`: a reader, which never updates the graph
itself), run beside EDITS edits (default 15): each edit rewrites one file of
REPO to define either `probe_alpha_N` or `probe_beta_N` (N the edit) and waits
for watch's line of the update that follows. Every search asks for "probe_";
it may find the old graph or the new one, so its answer must name exactly
the names of one version of the file. Prints, per loop, the queries run, how
many failed (exit status other than 0 or 1, or anything on stderr) and how
many answered something that is no version of the file. The file is removed
at the end (and the watch then updates once more).
"""
import json
import os
import subprocess
import sys
import threading
import time

VEXLIN = os.path.join(os.path.dirname(sys.executable), "vexlin")
PROBE = "vexlin_concurrent_probe.py"


def version(n: int) -> list[str]:
    kind = "alpha" if n % 2 == 0 else "beta"
    return [f"probe_{kind}_{n}"]


def write(repo: str, n: int) -> None:
    text = "".join(f"def {name}():\n    return {n}\n\n\n" for name in version(n))
    with open(os.path.join(repo, PROBE), "w") as f:
        f.write(text)


def reader(repo: str, stop: threading.Event, out: dict) -> None:
    while not stop.is_set():
        done = subprocess.run([VEXLIN, "search", "probe_", "--repo", repo, "--no-check",
                               "--json"], capture_output=True, text=True)
        out["queries"] += 1
        if done.returncode not in (0, 1) or done.stderr:
            out["failed"] += 1
            out["messages"].add(done.stderr.strip().splitlines()[-1] if done.stderr else
                                f"exit {done.returncode}")
            continue
        if done.returncode == 1:
            out["no_version"] += 1  # the probe file always defines one name
            continue
        names = tuple(sorted(n["name"] for n in json.loads(done.stdout)["results"]))
        n = int(names[0].rsplit("_", 1)[1]) if names else -1
        if names != tuple(sorted(version(n))):
            out["no_version"] += 1


def main(repo: str, edits: int, readers: int) -> None:
    write(repo, 0)
    proc = subprocess.Popen([VEXLIN, "watch", "--json", repo], stdout=subprocess.PIPE,
                            text=True)
    stop = threading.Event()
    results = [{"queries": 0, "failed": 0, "no_version": 0, "messages": set()}
               for _ in range(readers)]
    threads = [threading.Thread(target=reader, args=(repo, stop, r)) for r in results]
    try:
        first = json.loads(proc.stdout.readline())
        print(f"watch up: {first['mode']}, {first['node_count']:,} nodes")
        for t in threads:
            t.start()
        started = time.perf_counter()
        for n in range(1, edits + 1):
            time.sleep(0.3)
            write(repo, n)
            line = json.loads(proc.stdout.readline())
            print(f"edit {n}: {line.get('mode')}, {line.get('seconds')} s")
        took = time.perf_counter() - started
    finally:
        stop.set()
        for t in threads:
            t.join()
        os.unlink(os.path.join(repo, PROBE))
        try:
            proc.stdout.readline()
        finally:
            proc.terminate()
            proc.wait()
    for i, r in enumerate(results):
        print(f"loop {i + 1}: {r['queries']} queries, {r['failed']} failed, "
              f"{r['no_version']} answered no version of the file; "
              f"messages: {sorted(r['messages']) or 'none'}")
    total = sum(r["queries"] for r in results)
    failed = sum(r["failed"] for r in results)
    print(f"all: {total} queries in {took:.1f} s beside {edits} edits, {failed} failed")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 15,
         int(sys.argv[3]) if len(sys.argv) > 3 else 3)
