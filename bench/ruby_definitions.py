#!/usr/bin/env python3
"""Ruby definitions of a product index held against Ruby's own parser
(RubyVM::AbstractSyntaxTree) on a whole tree: indexes it with
vexlin._engine.index (the product's rules), runs the oracle of
tests/python/product/ruby on every Ruby file the index took, and prints
how many of the oracle's definitions were found, how many of ours it
confirms, and every difference (up to --show of each side).

    python3 bench/ruby_definitions.py --root DIR [--show 40]
"""
import argparse
import json
import pathlib
import sys
import time

_tests = pathlib.Path(__file__).resolve().parents[1] / "tests/python/product"
sys.path[:0] = [str(_tests / "ruby"), str(_tests)]
from ruby_oracle import compare  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True, help="the tree to index")
    ap.add_argument("--show", type=int, default=40)
    args = ap.parse_args()
    from vexlin import _engine

    t = time.perf_counter()
    summary = json.loads(_engine.index(args.root))
    print(f"indexed {args.root}: {summary['node_count']} nodes, {summary['edge_count']} edges "
          f"in {time.perf_counter() - t:.1f} s")
    r = compare(_engine.database_path(args.root), args.root)
    print(f"ruby files {r['files']}, rejected by Ruby {len(r['unparsed_files'])}")
    for path, error in list(r["unparsed_files"].items())[:args.show]:
        print("  ", path, error)
    print(f"oracle {r['oracle']}, ours {r['ours']}, found {100 * r['found']:.3f}%, "
          f"confirmed {100 * r['confirmed']:.3f}%")
    for side in ("missing", "extra"):
        print(f"{side}: {len(r[side])}")
        for d in r[side][:args.show]:
            print("  ", *d)


if __name__ == "__main__":
    main()
