"""Index runs killed with SIGKILL at random moments leave either no database,
a database without a graph, or the complete graph, and never stop the next
run. (tests/stress/kill_index_runs.py does the same 200 times.)"""

import json
import os
import time

import vexlin_py

from rel_support import CACHE_DIR, kill_cycles, project_sources, unique_name, write_tree


def test_killed_runs_leave_no_partial_graph(scratch):
    root = scratch / unique_name("killed")
    write_tree(root, project_sources(150))
    tally = kill_cycles(root, kills=30, seed=1)
    # The random moments must actually have hit runs in progress.
    assert tally["finished"] < 30, tally
    # A killed run may leave the private file it was writing; a later run
    # removes such files once they are unlocked and a while old.
    leftovers = [n for n in os.listdir(CACHE_DIR) if n.startswith(root.name)]
    assert f"{root.name}.grph" in leftovers
    strays = [n for n in leftovers if n != f"{root.name}.grph"]
    assert all(n.startswith(f"{root.name}.grph.writing-") for n in strays), strays
    for name in strays:
        os.utime(os.path.join(CACHE_DIR, name), (time.time() - 60, time.time() - 60))
    json.loads(vexlin_py.index_repository(str(root)))
    assert [n for n in os.listdir(CACHE_DIR) if n.startswith(root.name)] == [f"{root.name}.grph"]
