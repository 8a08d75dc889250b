#!/usr/bin/env python3
"""C definitions and calls of a product index held against libclang on a
whole tree (the oracle of tests/python/product/c): indexes it with
vexlin._engine.index (the product's rules), parses every C file the index
took with libclang, and prints how many of the oracle's definitions were
found and how many of ours it confirms, the calls' precision and recall,
and the differences (up to --show of each kind).

    python3 bench/c_oracle.py --root DIR [--show 40]
"""
import argparse
import json
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests/python/product/c"))
from c_oracle import compare  # noqa: E402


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
    t = time.perf_counter()
    r = compare(_engine.database_path(args.root), args.root)
    print(f"oracle read {r['files']} C files in {time.perf_counter() - t:.1f} s")
    print(f"definitions: oracle {r['oracle']}, ours {r['ours']}, found {100 * r['found']:.2f}%, "
          f"confirmed {100 * r['confirmed']:.2f}%; apart: ours in skipped #if branches "
          f"{r['ours_in_skipped_code']}, oracle's made by macros {r['oracle_macro_made']} "
          f"(of them named otherwise in the source: {r['ours_renamed_by_macro']})")
    print(f"calls: oracle {r['oracle_calls']}, ours {r['our_calls']} "
          f"(by confidence {r['by_confidence']}), precision {100 * r['precision']:.2f}%, "
          f"recall {100 * r['recall']:.2f}%; apart: ours in skipped #if branches "
          f"{r['our_calls_in_skipped_code']}")
    print(f"calls written as such (not made by a macro): oracle {r['oracle_written_calls']}, "
          f"recall {100 * r['recall_written']:.2f}%")
    for side in ("missing", "extra", "wrong_calls", "missed_calls"):
        print(f"{side}: {len(r[side])}")
        for d in r[side][:args.show]:
            print("  ", *d)


if __name__ == "__main__":
    main()
