"""Concurrent use: Python threads in one process, and several processes on one
database. Refusals ("Pipeline busy", the store's lock error) are accepted;
wrong answers, other errors, crashes and mixed databases are not.
(tests/stress/concurrent_calls.py runs the thread storm for 60 seconds.)"""

import json
import random
import subprocess
import sys
import time

import vexlin_py
from rel_support import (BUSY_ERROR, LOCK_ERROR, child_env, db_of, project_sources,
                         thread_storm, unique_name, whole_graph, write_tree)

# Prints one JSON line per run: the result, or the error text.
INDEX_LOOP = """
import json, sys, vexlin_py
for _ in range(int(sys.argv[2])):
    try:
        print(json.dumps({"ok": json.loads(vexlin_py.index_repository(sys.argv[1]))}))
    except RuntimeError as e:
        print(json.dumps({"error": str(e)}))
"""


def start_index_loop(root, runs=1):
    return subprocess.Popen([sys.executable, "-c", INDEX_LOOP, str(root), str(runs)],
                            env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)


def outcomes(proc, timeout=300):
    out, err = proc.communicate(timeout=timeout)
    assert proc.returncode == 0, err
    return [json.loads(line) for line in out.splitlines()]


def test_threads_issuing_random_queries_and_index_runs(scratch):
    roots = []
    for modules in (20, 40):
        root = scratch / unique_name("storm")
        write_tree(root, project_sources(modules))
        roots.append(root)
    tally = thread_storm(roots, threads=8, seconds=5, seed=3)
    assert tally["index"] > 0 and tally["nodes"] > 0, tally
    # vexlin_py holds the interpreter lock for a whole call, so these threads
    # never run two calls at once and nothing can be refused (see
    # thread_storm). A refusal here would mean calls overlapped: then this
    # test reaches concurrency and its expectations need review.
    assert tally["refused"] == 0, tally


def race(roots, db, clean, rounds):
    """Indexes every root in its own process at once, `rounds` times; each
    time one run may be refused and the database holds one whole graph, its
    nodes and its edges (clean: whole_graph of each root indexed alone)."""
    accepted = (LOCK_ERROR, BUSY_ERROR)
    for _ in range(rounds):
        procs = [start_index_loop(root) for root in roots]
        results = [outcomes(p)[0] for p in procs]
        for r in results:
            assert "ok" in r or r["error"] in accepted, results
        assert any("ok" in r for r in results), results
        graph = whole_graph(db)
        assert graph in clean, (
            f"mixed database: {len(graph[0])} distinct nodes and {len(graph[1])} distinct "
            f"edges, the clean graphs have {[(len(n), len(e)) for n, e in clean]}; "
            f"outcomes {results}")


def test_two_processes_indexing_one_project(scratch):
    root = scratch / unique_name("twice")
    write_tree(root, project_sources(60))
    json.loads(vexlin_py.index_repository(str(root)))
    race([root, root], db_of(root), [whole_graph(db_of(root))], rounds=8)


def test_two_processes_indexing_same_named_projects_never_mix_the_database(scratch):
    """/a/x and /b/x share one database. The run of /a/x (one large file: a
    quick walk, a long parse) deletes the old file at once; the run of /b/x
    (many small files) then finds no file to delete, and by the time it
    writes, /a/x has written its whole graph there. The file must never end
    up holding both graphs."""
    first = scratch / "a" / unique_name("shared")
    second = scratch / "b" / first.name
    write_tree(first, {"one.py": "".join(
        f"def solo_{i}(x):\n    return solo_{i + 1}(x)\n\n" for i in range(8000))})
    write_tree(second, project_sources(120))
    db = db_of(first)
    clean = []
    for root in (first, second):
        json.loads(vexlin_py.index_repository(str(root)))
        clean.append(whole_graph(db))
    race([first, second], db, clean, rounds=4)


def test_query_in_another_process_during_index_runs(scratch):
    root = scratch / unique_name("queried")
    write_tree(root, project_sources(120))
    db = db_of(root)
    json.loads(vexlin_py.index_repository(str(root)))
    complete = vexlin_py.search_nodes(db, "Service1", limit=10**6)
    schema = json.loads(vexlin_py.get_graph_schema(db))
    indexer = start_index_loop(root, runs=12)
    answers = {"complete": 0, "empty": 0, "locked": 0}
    rng = random.Random(5)
    try:
        while indexer.poll() is None:
            try:
                counts = json.loads(vexlin_py.get_graph_schema(db))
                nodes = vexlin_py.search_nodes(db, "Service1", limit=10**6)
            except RuntimeError as e:
                assert str(e) == LOCK_ERROR
                answers["locked"] += 1
                time.sleep(rng.uniform(0.0, 0.08))
                continue
            # The two calls open the file separately, and a run may rename a
            # new database into place between them: each answer on its own
            # must be a whole graph or the empty file of a run in progress.
            assert (counts["node_count"], counts["edge_count"]) in {
                (0, 0), (schema["node_count"], schema["edge_count"])}, counts
            if nodes == "[]":
                answers["empty"] += 1
            else:
                assert nodes == complete, "read part of a graph"
                answers["complete"] += 1
            # Leave gaps: a query that always holds the file makes every index
            # run stop at its first step, and nothing else gets tested.
            time.sleep(rng.uniform(0.0, 0.08))
    finally:
        runs = outcomes(indexer)
    # The indexer may lose a race to a query's lock, never anything else.
    for r in runs:
        assert "ok" in r or r["error"] == LOCK_ERROR, r
    assert any("ok" in r for r in runs), runs
    # Databases are renamed into place whole, so the query meets the writer's
    # lock only in the short moment around the rename: lock refusals may or
    # may not be seen, and either way the answers above must hold.
    assert answers["complete"] > 0, answers
