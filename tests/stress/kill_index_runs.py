"""Longer run: 200 index runs killed with SIGKILL at random moments.

Every cycle adds or removes a source file, then starts a run and kills it.
After each kill the project's database must hold the previous graph or the
new one whole (every node and edge, as a clean run of either leaves them),
never be absent, and the next index run must succeed. Prints the tally of
what the kills left and fails when any kill left no database, or when no
kill landed inside a run (then nothing was tested).

    .venv/bin/python tests/stress/kill_index_runs.py [KILLS] [SEED]
"""

import pathlib
import shutil
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import (kill_cycles, project_sources, remove_databases, unique_name,  # noqa: E402
                         write_tree)


def main() -> None:
    kills = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    root = base / unique_name("killed")
    try:
        write_tree(root, project_sources(150))
        tally = kill_cycles(root, kills, seed)
        print(tally)
        assert tally["absent"] == 0, "a killed run left the project without a database"
        assert tally["inside"] > 0, "no kill landed inside a run"
    finally:
        shutil.rmtree(base, ignore_errors=True)
        remove_databases(root)


if __name__ == "__main__":
    main()
