#!/usr/bin/env python3
"""How a database grows under in-place updates.

Usage: .venv/bin/python bench/update_growth.py REPO [--updates 200] [--every 25] [--seed 1]

REPO is edited in place and put back at the end: each update first appends a
function to one source file picked at random (the watcher's path given), so
every update is one small in-place transaction (or, once the file has grown
past the update's bound, a compact rebuild, printed when it happens). Prints the database's size
after the first full run and every --every updates, with the growth against
the full run's size, and the size of a full rebuild of the final tree for
comparison.
"""
import argparse
import json
import os
import random
import sys


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("repo")
    ap.add_argument("--updates", type=int, default=200)
    ap.add_argument("--every", type=int, default=25)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    from vexlin import _engine

    repo = os.path.abspath(args.repo)
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(repo) if ".git" not in d
                   for f in fs if f.endswith(".py"))
    originals = {}
    rng = random.Random(args.seed)
    db = _engine.database_path(repo)
    _engine.update(repo, full=True)
    base = os.path.getsize(db)
    print(f"{'updates':>8} {'bytes':>12} {'growth':>8}")
    print(f"{0:>8} {base:>12} {0:>7.1f}%")
    try:
        for i in range(1, args.updates + 1):
            path = rng.choice(files)
            originals.setdefault(path, open(path).read())
            with open(path, "a") as f:
                f.write(f"\n\ndef grown_{i}():\n    return {i}\n")
            doc = json.loads(_engine.update(repo, changed=[path]))
            if doc["mode"] == "rebuild" and "grew past" in doc.get("reason", ""):
                print(f"{i:>8} rebuilt compact: {doc['reason']}")
            else:
                assert doc["mode"] == "update", doc
            if i % args.every == 0:
                size = os.path.getsize(db)
                print(f"{i:>8} {size:>12} {100 * (size - base) / base:>7.1f}%")
        _engine.update(repo, full=True)
        print(f"{'rebuilt':>8} {os.path.getsize(db):>12}")
    finally:
        for path, text in originals.items():
            with open(path, "w") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
