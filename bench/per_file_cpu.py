#!/usr/bin/env python3
"""CPU time per file and per MiB of a full product index (vexlin._engine.index,
the product's rules), for trees of different languages side by side: each
tree is indexed --runs times in this process; the figure is the median of
the process's user+system time per run (the worker threads included), which
a machine shared with other work disturbs less than wall time.

    python3 bench/per_file_cpu.py [--runs 7] ROOT [ROOT ...]
"""
import argparse
import json
import os
import resource
import statistics
import time


def cpu() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("roots", nargs="+")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    from vexlin import _engine

    print("| tree | files (by language) | MiB | CPU per run (median) | wall (median) "
          "| CPU per file | CPU per MiB |")
    print("|---|---|---|---|---|---|---|")
    for root in args.roots:
        cpus, walls = [], []
        for _ in range(args.runs):
            c, w = cpu(), time.perf_counter()
            _engine.index(root)
            cpus.append(cpu() - c)
            walls.append(time.perf_counter() - w)
        graph = json.loads(_engine.export_graph(_engine.database_path(root)))
        files = [n["qualified_name"].split("::", 2)[1] for n in graph["nodes"]
                 if n["label"] == "File"]
        mib = sum(os.path.getsize(os.path.join(root, f)) for f in files) / 2**20
        c, w = statistics.median(cpus), statistics.median(walls)
        langs: dict[str, int] = {}
        for f in files:
            ext = f.rsplit(".", 1)[-1]
            langs[ext] = langs.get(ext, 0) + 1
        print(f"| {os.path.basename(root.rstrip('/'))} | {len(files)} {json.dumps(langs)} | {mib:.2f} "
              f"| {c * 1000:.0f} ms | {w * 1000:.0f} ms | {c * 1e6 / len(files):.0f} µs "
              f"| {c * 1000 / mib:.0f} ms |")


if __name__ == "__main__":
    main()
