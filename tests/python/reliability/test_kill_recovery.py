"""Index runs killed with SIGKILL at random moments leave the previous graph
or the new one whole, never no database, and never stop the next run.
(tests/stress/kill_index_runs.py does the same 200 times.)"""

import json
import os
import time

import vexlin_py

from rel_support import CACHE_DIR, kill_cycles, project_sources, unique_name, write_tree


def test_killed_runs_leave_no_partial_graph(scratch):
    root = scratch / unique_name("killed")
    write_tree(root, project_sources(150))
    tally = kill_cycles(root, kills=30, seed=1)
    # The random moments must actually have hit runs in progress, and none
    # of them may have cost the project its database.
    assert tally["finished"] < 30 and tally["inside"] > 0, tally
    assert tally["old"] > 0 and tally["absent"] == 0, tally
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


# The run fails while it writes the new file: a file-size limit makes the
# write fail with an error (SIGXFSZ ignored), as a full disk would.
FAIL_WRITE = """
import resource, signal, sys, vexlin_py
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.RLIM_INFINITY))
try:
    vexlin_py.index_repository(sys.argv[1])
    print("indexed")
except RuntimeError as e:
    print(e)
"""


def test_a_run_that_fails_keeps_the_previous_database(scratch):
    import subprocess
    import sys

    from rel_support import child_env, db_of, graph_counts

    root = scratch / unique_name("failing")
    write_tree(root, {"a.py": "def f():\n    pass\n"})
    json.loads(vexlin_py.index_repository(str(root)))
    db = db_of(root)
    before = (os.stat(db).st_ino, graph_counts(db))
    write_tree(root, project_sources(150))
    proc = subprocess.run([sys.executable, "-c", FAIL_WRITE, str(root)], capture_output=True,
                          text=True, timeout=300, env=child_env())
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() != "indexed"
    assert (os.stat(db).st_ino, graph_counts(db)) == before
    # The failed run removed its own private file.
    assert [n for n in os.listdir(CACHE_DIR) if n.startswith(root.name)] == [f"{root.name}.grph"]
