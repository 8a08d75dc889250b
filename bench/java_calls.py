#!/usr/bin/env python3
"""Java call edges of a product index held against javac's attribution
(bench/JavaCallsOracle.java) on a whole tree: every call javac binds to a
method or constructor declared in the tree, as (caller file, caller's first
line, callee file, callee's first line), beside the CALLS edges of the
index in the same form. Prints the oracle's and our pair counts, precision
(ours confirmed) and recall (the oracle's found) per confidence, and up to
--show wrong edges.

    python3 bench/java_calls.py --root DIR [--show 30]
"""
import argparse
import collections
import json
import pathlib
import subprocess
import tempfile
import time

ORACLE = pathlib.Path(__file__).with_name("JavaCallsOracle.java")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--show", type=int, default=30)
    args = ap.parse_args()
    from vexlin import _engine

    t = time.perf_counter()
    _engine.index(args.root)
    print(f"indexed in {time.perf_counter() - t:.1f} s")
    graph = json.loads(_engine.export_graph(_engine.database_path(args.root)))
    nodes = {}
    files = []
    for n in graph["nodes"]:
        parts = n["qualified_name"].split("::", 2)
        if len(parts) < 2 or not parts[1].endswith(".java"):
            continue
        if n["label"] == "File":
            files.append(parts[1])
        nodes[n["qualified_name"]] = (parts[1], n["line_start"])
    ours = collections.defaultdict(set)
    for e in graph["edges"]:
        if e["type"] != "CALLS" or e["source"] not in nodes or e["target"] not in nodes:
            continue
        ours[e["confidence"]].add(nodes[e["source"]] + nodes[e["target"]])
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["javac", "-d", tmp, str(ORACLE)], check=True, capture_output=True)
        t = time.perf_counter()
        done = subprocess.run(["java", "-Xss64m", "-cp", tmp, "JavaCallsOracle", args.root],
                              input="".join(p + "\n" for p in files), capture_output=True,
                              text=True, check=True)
    theirs = {tuple(json.loads(line)[:4]) for line in done.stdout.splitlines()}
    print(f"java files {len(files)}; oracle calls into the tree (caller, callee pairs) "
          f"{len(theirs)} in {time.perf_counter() - t:.1f} s")
    everything = set().union(*ours.values()) if ours else set()
    for conf, edges in sorted(ours.items()):
        ok = len(edges & theirs)
        print(f"confidence {conf}: ours {len(edges)}, confirmed {ok} "
              f"({100 * ok / max(1, len(edges)):.2f}%)")
    print(f"all: precision {100 * len(everything & theirs) / max(1, len(everything)):.2f}%, "
          f"recall {100 * len(everything & theirs) / max(1, len(theirs)):.2f}%")
    for e in sorted(everything - theirs)[:args.show]:
        print("  wrong", *e)


if __name__ == "__main__":
    main()
