"""Longer run: 8 Python threads issue random queries and index runs on two
projects for 60 seconds. Every answer must equal that of a quiet database;
only the busy and lock refusals are accepted as errors. Prints the tally.

    .venv/bin/python tests/stress/concurrent_calls.py [SECONDS] [THREADS]
"""

import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import db_of, project_sources, thread_storm, unique_name, write_tree  # noqa: E402


def main() -> None:
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    roots = [base / unique_name("storm") for _ in range(2)]
    try:
        for root, modules in zip(roots, (20, 60)):
            write_tree(root, project_sources(modules))
        print(thread_storm(roots, threads=threads, seconds=seconds, seed=11))
    finally:
        shutil.rmtree(base, ignore_errors=True)
        for root in roots:
            pathlib.Path(db_of(root)).unlink(missing_ok=True)


if __name__ == "__main__":
    main()
