#!/usr/bin/env python3
"""Full index time and peak memory of the two rule sets on the same trees.

Usage: python bench/rule_sets_time.py [--runs N] REPO [REPO ...]

Each run is a fresh process (so its peak RSS is its own), alternating the
engine's rules (vexlin_py.index_repository) and the product's
(vexlin._engine.index), N runs each per repository; both write the same
database path. Prints the median wall time from the call to its return and
the median peak RSS (getrusage of the child), per rule set, and the ratio.
"""
import argparse
import json
import resource
import statistics
import subprocess
import sys

CHILD = r"""
import json, resource, sys, time
import vexlin_py
from vexlin import _engine
rules, root = sys.argv[1], sys.argv[2]
t = time.perf_counter()
doc = vexlin_py.index_repository(root) if rules == "engine" else _engine.index(root)
elapsed = time.perf_counter() - t
print(json.dumps({"seconds": elapsed, "result": json.loads(doc),
                  "rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))
"""


def run(rules, root):
    out = subprocess.run([sys.executable, "-c", CHILD, rules, root], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repos", nargs="+")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    print("| repository | rules | nodes | edges | median seconds | median peak RSS MB |")
    print("|---|---|---|---|---|---|")
    for root in args.repos:
        got = {"engine": [], "product": []}
        for _ in range(args.runs):
            for rules in ("engine", "product"):
                got[rules].append(run(rules, root))
        medians = {}
        for rules, runs in got.items():
            secs = statistics.median(r["seconds"] for r in runs)
            rss = statistics.median(r["rss_kb"] for r in runs) / 1024
            medians[rules] = (secs, rss)
            last = runs[-1]["result"]
            print(f"| {root} | {rules} | {last['node_count']} | {last['edge_count']} | "
                  f"{secs:.2f} ({', '.join(f'{r['seconds']:.2f}' for r in runs)}) | {rss:.0f} |")
        (ss, sr), (ps, pr) = medians["engine"], medians["product"]
        print(f"| {root} | product / engine | | | {ps / ss:.2f}x | {pr / sr:.2f}x |")
    resource.getrusage(resource.RUSAGE_CHILDREN)


if __name__ == "__main__":
    main()
