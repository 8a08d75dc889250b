#!/usr/bin/env python3
"""Index the walk benchmark's tree (100,000 files in 10,000 directories with
nested ignore files, plus a pruned node_modules of another 100,000 files) and
report wall time, peak memory and counts, best and median of --repeat runs,
each in a fresh process.

    .venv/bin/python bench/index_walk_tree.py [--dir /tmp/vexlin_walk_bench] [--repeat 3]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import walk_bench  # noqa: E402

RUN = """
import json, resource, sys, time, vexlin_py
t = time.monotonic()
r = json.loads(vexlin_py.index_repository(sys.argv[1]))
r["wall_s"] = time.monotonic() - t
r["peak_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(json.dumps(r))
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", default="/tmp/vexlin_walk_bench")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    if not os.path.isdir(args.dir):
        walk_bench.generate(args.dir)
    runs = []
    for _ in range(args.repeat):
        out = subprocess.run([sys.executable, "-c", RUN, args.dir], check=True,
                             capture_output=True, text=True, cwd="/tmp")
        runs.append(json.loads(out.stdout))
    walls = [r["wall_s"] for r in runs]
    last = runs[-1]
    print(f"index_repository {args.dir}: {last['node_count']} nodes, {last['edge_count']} edges")
    print(f"wall s: median {statistics.median(walls):.2f}, min {min(walls):.2f}, max {max(walls):.2f}")
    print(f"peak RSS MiB: {max(r['peak_mib'] for r in runs):.0f}")


if __name__ == "__main__":
    main()
