#!/usr/bin/env python3
"""Java definitions of a product index held against javac's parser on a
whole tree: indexes it with vexlin._engine.index (the product's rules),
runs the oracle of tests/python/product/java on every Java file the index
took, and prints how many of the oracle's definitions were found, how many
of ours it confirms, and every difference (up to --show of each side).

    python3 bench/java_definitions.py --root DIR [--show 40]
"""
import argparse
import json
import pathlib
import sys
import time

_tests = pathlib.Path(__file__).resolve().parents[1] / "tests/python/product"
sys.path[:0] = [str(_tests / "java"), str(_tests)]
from java_oracle import compare  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--show", type=int, default=40)
    args = ap.parse_args()
    from vexlin import _engine

    t = time.perf_counter()
    summary = json.loads(_engine.index(args.root))
    print(f"indexed {args.root}: {summary['node_count']} nodes, {summary['edge_count']} edges "
          f"in {time.perf_counter() - t:.1f} s")
    r = compare(_engine.database_path(args.root), args.root)
    print(f"java files {r['files']}, rejected by javac {len(r['unparsed_files'])}")
    print(f"oracle {r['oracle']}, ours {r['ours']}, found {100 * r['found']:.3f}%, "
          f"confirmed {100 * r['confirmed']:.3f}%")
    for side in ("missing", "extra"):
        print(f"{side}: {len(r[side])}")
        for d in r[side][:args.show]:
            print("  ", *d)


if __name__ == "__main__":
    main()
