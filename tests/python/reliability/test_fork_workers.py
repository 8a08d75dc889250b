"""multiprocessing with the fork start method after the parent indexed: the
workers inherit a process whose worker pool threads do not exist in them.
They must index without hanging, and the threads an index call leaves behind
(the process-wide pool) must not grow from call to call."""

import json
import multiprocessing
import os

import pytest

import vexlin_py
from rel_support import db_of, project_sources, unique_name, write_tree

CALLS = 200
WORKERS = 8


def thread_count() -> int:
    return len(os.listdir("/proc/self/task"))


def index_and_count_threads(root: str):
    before = thread_count()
    result = json.loads(vexlin_py.index_repository(root))
    return os.getpid(), before, thread_count(), result["node_count"], result["edge_count"]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")  # fork in a threaded process
def test_forked_workers_index_after_the_parent_did(scratch):
    sources = project_sources(3, functions=4)
    roots = []
    for _ in range(CALLS):
        root = scratch / unique_name("forked")
        write_tree(root, sources)
        roots.append(str(root))
    parent_root = scratch / unique_name("parent")
    write_tree(parent_root, sources)

    first = json.loads(vexlin_py.index_repository(str(parent_root)))
    threads_after_first = thread_count()
    expected = (first["node_count"], first["edge_count"])

    ctx = multiprocessing.get_context("fork")
    with ctx.Pool(WORKERS) as pool:
        pending = pool.map_async(index_and_count_threads, roots, chunksize=1)
        # A worker waiting for a thread that only exists in the parent would
        # hang here; the timeout turns that into a failure.
        results = pending.get(timeout=600)
    pool.join()

    assert all(r[3:] == expected for r in results)
    by_worker = {}
    for pid, before, after, *_ in results:
        by_worker.setdefault(pid, []).append((before, after))
    assert len(by_worker) > 1
    for pid, calls in by_worker.items():
        # The first call in a worker starts its pool; later calls add nothing.
        pool_threads = calls[0][1]
        assert all(after == pool_threads for _, after in calls), (pid, calls)
        assert pool_threads <= 1 + (os.cpu_count() or 1), (pid, calls)

    # The parent still indexes, with the threads it had after its first run.
    again = json.loads(vexlin_py.index_repository(str(parent_root)))
    assert (again["node_count"], again["edge_count"]) == expected
    assert thread_count() == threads_after_first
    for root in roots:
        os.unlink(db_of(root))
