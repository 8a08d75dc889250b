#!/usr/bin/env python3
"""Whole-index benchmark on the CPython standard library.

Indexes the running interpreter's standard library (.py files that decode as
UTF-8, site-packages left out; copied once under --dir) with
vexlin_py.index_repository in a fresh child process per run, and prints for
each run the wall time, the CPU time and the child's peak resident set, then
the best run. With --floor, parse_floor (read + parse + one cursor walk on the
worker pool, built with `--target parse_floor`) runs on the same tree and the
ratio index / floor is printed.

    python3 bench/index_stdlib.py --build build/perf-py [--runs 3] [--floor]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from extract_bench import parse_floor, prepare_stdlib  # noqa: E402

CHILD = """
import json, resource, sys, time, vexlin_py
t = time.perf_counter()
r = json.loads(vexlin_py.index_repository(sys.argv[1]))
wall = time.perf_counter() - t
u = resource.getrusage(resource.RUSAGE_SELF)
print(wall, u.ru_utime + u.ru_stime, u.ru_maxrss, r["node_count"], r["edge_count"])
"""


def index_once(build: pathlib.Path, corpus: pathlib.Path):
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, "-c", CHILD, str(corpus)], env=env,
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(done.stderr)
    wall, cpu, rss_kib, nodes, edges = done.stdout.split()
    return float(wall), float(cpu), int(rss_kib) / 1024, int(nodes), int(edges)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/perf-py")
    ap.add_argument("--dir", default="/tmp/index_stdlib_bench")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--floor", action="store_true")
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    work = pathlib.Path(args.dir)
    work.mkdir(parents=True, exist_ok=True)
    # A name of its own: databases live in the shared cache directory.
    corpus = prepare_stdlib(work / "index_stdlib_corpus")
    runs = []
    for i in range(args.runs):
        wall, cpu, rss, nodes, edges = index_once(build, corpus)
        runs.append((wall, cpu, rss))
        print(f"run {i + 1}: wall {wall:.3f} s  cpu {cpu:.3f} s  peak RSS {rss:.0f} MiB  "
              f"({nodes} nodes, {edges} edges)")
    best = min(runs)
    print(f"best: wall {best[0]:.3f} s  cpu {best[1]:.3f} s  peak RSS {best[2]:.0f} MiB")
    if args.floor:
        floor = parse_floor(build / "parse_floor", corpus, args.runs)
        print(f"floor (read+parse+walk): wall {floor['walk']:.3f} s  cpu {floor['walk_cpu']:.3f} s"
              f"  -> index/floor {best[0] / floor['walk']:.2f}x wall")
    db = pathlib.Path("/tmp/vexlin") / (corpus.name + ".grph")
    if db.exists():
        print(f"database: {db.stat().st_size / 2**20:.0f} MiB")
        db.unlink()


if __name__ == "__main__":
    main()
