#!/usr/bin/env python3
"""Go definitions of a product index held against go/ast on a whole tree
(by default the Go distribution's sources, `go env GOROOT`/src): indexes
it with vexlin._engine.index (the product's rules), runs the oracle of
tests/python/product/go on every Go file the index took, and prints how
many of the oracle's definitions were found, how many of ours it confirms,
and every difference (up to --show of each side).

    python3 bench/go_definitions.py [--root DIR] [--show 40]
"""
import argparse
import json
import pathlib
import subprocess
import sys
import time

_tests = pathlib.Path(__file__).resolve().parents[1] / "tests/python/product"
sys.path[:0] = [str(_tests / "go"), str(_tests)]
from go_oracle import compare  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", help="the tree to index (default: the Go root's src)")
    ap.add_argument("--show", type=int, default=40)
    args = ap.parse_args()
    root = args.root or subprocess.run(["go", "env", "GOROOT"], capture_output=True, text=True,
                                       check=True).stdout.strip() + "/src"
    from vexlin import _engine

    t = time.perf_counter()
    summary = json.loads(_engine.index(root))
    print(f"indexed {root}: {summary['node_count']} nodes, {summary['edge_count']} edges "
          f"in {time.perf_counter() - t:.1f} s")
    r = compare(_engine.database_path(root), root)
    print(f"go files {r['files']}, rejected by go/parser {len(r['unparsed_files'])}")
    print(f"oracle {r['oracle']}, ours {r['ours']}, found {100 * r['found']:.3f}%, "
          f"confirmed {100 * r['confirmed']:.3f}%")
    for side in ("missing", "extra"):
        print(f"{side}: {len(r[side])}")
        for d in r[side][:args.show]:
            print("  ", *d)


if __name__ == "__main__":
    main()
