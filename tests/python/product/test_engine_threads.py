"""The package's engine module releases the interpreter lock while it
works, so Python threads really run engine calls at the same time: index
runs meet the busy flag, queries meet a run's file lock. The busy flag is
the only accepted failure and must actually happen (the point of the
storm); a file lock is waited for, never refused; every answer is a whole
graph."""

import json
import random
import threading
import time

import vexlin_py
from vexlin import _engine

BUSY = "Pipeline busy — another index is running"
LOCKED = "Store error: Database already open. Cannot acquire lock."


def write_project(root, modules):
    for m in range(modules):
        path = root / f"pkg/mod{m}.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f"def f{m}_{i}(x):\n    return f{m}_{i + 1}(x)\n\n"
                                for i in range(30)))


def test_threads_run_engine_calls_at_once(tmp_path):
    root = tmp_path / f"engine_storm_{random.randrange(10**9)}"
    write_project(root, 60)
    db = _engine.database_path(str(root))
    json.loads(_engine.index(str(root)))
    whole = json.loads(_engine.export_graph(db))
    counts = (len(whole["nodes"]), len(whole["edges"]))
    start = whole["nodes"][5]["qualified_name"]

    tally = {"index": 0, "query": 0, "busy": 0, "locked": 0}
    failures = []
    lock = threading.Lock()
    stop = time.monotonic() + 6

    def worker(n):
        rng = random.Random(n)
        while time.monotonic() < stop:
            kind = "index" if rng.random() < 0.4 else "query"
            try:
                if kind == "index":
                    json.loads(_engine.index(str(root)))
                else:
                    doc = json.loads(_engine.export_graph(db))
                    got = (len(doc["nodes"]), len(doc["edges"]))
                    # A whole graph, or the empty file a run has just created.
                    if got not in (counts, (0, 0)):
                        failures.append(f"partial graph {got}, whole is {counts}")
                    json.loads(_engine.neighbourhood(db, start, "both", 2))
                outcome = kind
            except RuntimeError as e:
                outcome = {BUSY: "busy", LOCKED: "locked"}.get(str(e))
                if outcome is None:
                    failures.append(f"{kind}: {e}")
                    return
            with lock:
                tally[outcome] += 1

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    try:
        assert not failures, failures[:5]
        assert tally["index"] > 0 and tally["query"] > 0, tally
        # The busy flag is met only when calls truly overlap; the module's
        # calls wait for each other's file locks instead of failing.
        assert tally["busy"] > 0 and tally["locked"] == 0, tally
    finally:
        vexlin_py.delete_project(db)
