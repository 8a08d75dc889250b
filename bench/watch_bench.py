#!/usr/bin/env python3
"""From saving a file to `vexlin watch` reporting the update.

Usage: python bench/watch_bench.py REPO [EDITS]

Starts `vexlin watch --json REPO`, waits for its first line (the update
that brings the database up to date), then EDITS times appends a function to
one Python file of REPO and times how long the line of the update that
follows takes to arrive: the watcher's quiet interval, the path filter, the
engine's update and the output. Prints the first line's run and, per edit,
the wall time and the engine's own elapsed_ms. The edits stay in the file.
"""
import json
import os
import signal
import subprocess
import sys
import time

VEXLIN = os.path.join(os.path.dirname(sys.executable), "vexlin")


def main(repo: str, edits: int) -> None:
    path = next(os.path.join(d, f) for d, _, fs in sorted(os.walk(repo)) if ".git" not in d
                for f in sorted(fs) if f.endswith(".py"))
    proc = subprocess.Popen([VEXLIN, "watch", "--json", repo], stdout=subprocess.PIPE,
                            text=True)
    try:
        t = time.perf_counter()
        first = json.loads(proc.stdout.readline())
        print(f"first update: {first['mode']} in {first['elapsed_ms']} ms "
              f"({(time.perf_counter() - t) * 1000:.0f} ms from start; "
              f"{first['node_count']:,} nodes)")
        for i in range(edits):
            t = time.perf_counter()
            with open(path, "a") as f:
                f.write(f"\n\ndef watch_bench_{i}_{os.getpid()}():\n    return {i}\n")
            run = json.loads(proc.stdout.readline())
            wall = (time.perf_counter() - t) * 1000
            print(f"edit {i + 1}: line after {wall:.0f} ms; engine {run['elapsed_ms']} ms "
                  f"({run['mode']}, walked: {run['walked']})")
    finally:
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 5)
