"""Longer run: updates killed with SIGKILL at random moments.

Every cycle changes the tree (adds or removes a file and edits another),
starts an update in a child process and kills it somewhere between its start
and a little past its usual end. After each kill the database must open and
hold the graph from before the cycle or the graph a full rebuild of the new
tree gives, whole; then an update in this process must succeed and equal a
full rebuild (through the same comparison the update tests use), whether the
kill left the update state matching the database or not. Prints the tally
(what the kills left, and the modes of the updates that followed) and exits
non-zero on the first violation.

    .venv/bin/python tests/stress/kill_update_runs.py [KILLS] [SEED]
"""

import collections
import json
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "update"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import project_sources, unique_name  # noqa: E402
from update_support import (Tree, compare_with_rebuild, db_of, edge_record, exported,  # noqa: E402
                            node_record, remove_project)

from vexlin import _engine  # noqa: E402


def whole_graph(db: str) -> tuple:
    graph = exported(db)
    return (frozenset(collections.Counter(map(node_record, graph["nodes"])).items()),
            frozenset(collections.Counter(map(edge_record, graph["edges"])).items()))


def update_in_child(root: pathlib.Path) -> subprocess.Popen:
    code = "import sys; from vexlin import _engine; _engine.update(sys.argv[1])"
    return subprocess.Popen([sys.executable, "-c", code, str(root)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def change(tree: Tree, cycle: int, rng: random.Random) -> None:
    extra = "cycle_extra.py"
    if (tree.root / extra).exists():
        tree.remove(extra)
    else:
        tree.write(extra, f"def cycle_extra():\n    return handle_0_0({cycle})\n")
    victim = rng.choice([f for f in tree.files() if f.startswith("pkg")])
    tree.write(victim, (tree.root / victim).read_text() + f"\n\ndef edit_{cycle}():\n"
               f"    return helper_0_1({cycle})\n")


def main() -> None:
    kills = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rng = random.Random(seed)
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    tree = Tree(base / unique_name("killed_update"))
    started = time.monotonic()
    tally = collections.Counter()
    try:
        for rel, text in project_sources(150).items():
            tree.write(rel, text)
        json.loads(_engine.update(str(tree.root)))
        # A whole child run (interpreter start included) takes about this long.
        change(tree, -1, rng)
        probe = time.monotonic()
        child = update_in_child(tree.root)
        assert child.wait(timeout=300) == 0, child.stderr.read()
        span = time.monotonic() - probe
        for cycle in range(kills):
            db = db_of(tree.root)
            old = whole_graph(db)
            change(tree, cycle, rng)
            child = update_in_child(tree.root)
            time.sleep(rng.uniform(0, span * 1.1))
            child.kill()
            if child.wait(timeout=60) == 0:
                tally["finished"] += 1
            left = whole_graph(db)
            doc = json.loads(_engine.update(str(tree.root)))
            tally[f"next update: {doc['mode']}"] += 1
            lines = compare_with_rebuild(tree.root, doc)
            assert not lines, f"cycle {cycle}: the update after a kill differs from a rebuild\n" + \
                "\n".join(lines)
            new = whole_graph(db)
            if left == old:
                tally["left old graph"] += 1
            elif left == new:
                tally["left new graph"] += 1
            else:
                raise AssertionError(f"cycle {cycle}: the killed update left a graph that is "
                                     "neither the old nor the new one")
        tally["seconds"] = round(time.monotonic() - started, 1)
        tally["run_seconds"] = round(span, 3)
        print(dict(tally))
    finally:
        remove_project(tree.root)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
