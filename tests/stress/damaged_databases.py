#!/usr/bin/env python3
"""Longer damaged-database run: every 4 KiB truncation and 1,000 copies with 1
to 64 random bytes overwritten, each opened and queried in a child process
(see tests/python/store/damaged_db.py). Prints the counts and every failure;
exits 1 when any case crashed, hung or answered wrongly.

    PYTHONPATH=build/<dir> .venv/bin/python tests/stress/damaged_databases.py [--count 1000] [--seed N] [--updated]

--updated: the database is written by an update and updated in place after
an edit (a page-sealed file), instead of by a full index run.
"""
import argparse
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "store"))
import damaged_db  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--updated", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="vexlin_damage_") as tmp:
        work = pathlib.Path(tmp)
        db, start = damaged_db.build_database(work, updated=args.updated)
        data = db.read_bytes()
        total_failures = []
        for name, cases in (
            ("truncations", damaged_db.truncations(data)),
            ("overwrites", damaged_db.corruptions(data, args.count, args.seed)),
        ):
            ran, failures = damaged_db.check_all(work, db, start, cases)
            print(f"{name}: {ran} cases, {len(failures)} failed")
            total_failures += failures
        for failure in total_failures:
            print("  " + failure)
    return 1 if total_failures else 0


if __name__ == "__main__":
    sys.exit(main())
