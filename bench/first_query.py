#!/usr/bin/env python3
"""First-call latency of the queries in a new process.

Every command-line call is a new process, so what a user waits for is the
first call of a query in a fresh interpreter. For each query this starts
--runs new processes; each imports vexlin_py, then times the query's first
call and its second call on the same database. Prints the median of each and
their difference, in milliseconds. The page cache is warm (the file is read
once before the runs).

    .venv/bin/python bench/first_query.py DB [--runs 7]
"""
import argparse
import json
import statistics
import subprocess
import sys

CHILD = """
import json, sys, time, vexlin_py
db, query = sys.argv[1], sys.argv[2]
calls = {
    "index_status": lambda: vexlin_py.index_status(db),
    "search_nodes": lambda: vexlin_py.search_nodes(db, "parse", limit=10),
    "get_graph_schema": lambda: vexlin_py.get_graph_schema(db),
    "trace_fan": lambda: vexlin_py.trace_fan(db, "urlparse", "both", 2),
    "list_projects": lambda: vexlin_py.list_projects(db.rsplit("/", 1)[0]),
}
times = []
for _ in range(2):
    t = time.perf_counter()
    calls[query]()
    times.append((time.perf_counter() - t) * 1e3)
print(json.dumps(times))
"""

QUERIES = ["index_status", "search_nodes", "get_graph_schema", "trace_fan", "list_projects"]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("db")
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()
    with open(args.db, "rb") as f:  # warm the page cache
        while f.read(1 << 24):
            pass
    print(f"{'query':18} {'first ms':>9} {'second ms':>10} {'first-second':>13}")
    for query in QUERIES:
        firsts, seconds = [], []
        for _ in range(args.runs):
            out = subprocess.run([sys.executable, "-c", CHILD, args.db, query], check=True,
                                 capture_output=True, text=True).stdout
            first, second = json.loads(out)
            firsts.append(first)
            seconds.append(second)
        f, s = statistics.median(firsts), statistics.median(seconds)
        print(f"{query:18} {f:9.2f} {s:10.2f} {f - s:13.2f}")


if __name__ == "__main__":
    main()
