"""Longer run: 1,000 calls of every module function (and of the failing
forms) in one process; descriptors, threads, children and zombies must stay
the same and resident memory grow by less than 20 MB. Prints the figures.

    .venv/bin/python tests/stress/resource_leaks.py [CALLS]
"""

import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import assert_no_leaks, leak_check  # noqa: E402


def main() -> None:
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    try:
        report = leak_check(base, calls)
        print(report)
        assert_no_leaks(report)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
