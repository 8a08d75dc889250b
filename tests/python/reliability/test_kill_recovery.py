"""Index runs killed with SIGKILL at random moments leave either no database,
a database without a graph, or the complete graph, and never stop the next
run. (tests/stress/kill_index_runs.py does the same 200 times.)"""

import os

from rel_support import CACHE_DIR, kill_cycles, project_sources, unique_name, write_tree


def test_killed_runs_leave_no_partial_graph(scratch):
    root = scratch / unique_name("killed")
    write_tree(root, project_sources(150))
    tally = kill_cycles(root, kills=30, seed=1)
    # The random moments must actually have hit runs in progress.
    assert tally["finished"] < 30, tally
    # Nothing but the database file is left behind in the cache directory.
    assert [n for n in os.listdir(CACHE_DIR) if n.startswith(root.name)] == [f"{root.name}.grph"]
