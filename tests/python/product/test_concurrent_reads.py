"""Readers beside a writer: query processes in a loop while the graph is
updated in place and rebuilt, over and over. The product's reads lock the
database shared and wait inside the engine for the writer, so no query
fails, and each answer is the graph of one version of the tree, never a
mix. vexlin_py's reads keep failing at once on a held database."""

import json
import subprocess
import sys
import threading
import time
import uuid

import pytest
import vexlin_py
from vexlin import _engine

from index_files import remove_index

VERSIONS = 4

READER = r"""
import json, sys, time
from vexlin import queries
from vexlin.project import Project

db, repo, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
project = Project(db=db, repo=repo)
answers, ok, failures, failed = {}, 0, 0, []
stop = time.monotonic() + seconds
while time.monotonic() < stop:
    for kind in ("search", "callers"):
        try:
            if kind == "search":
                got = [n["name"] for n in queries.search(project, "step_", limit=1000)["results"]]
            else:
                hood = queries.fan(project, "target", direction="in")
                got = [s["node"]["name"] for s in hood["steps"]]
        except Exception as e:  # every failure is counted, whatever its kind
            failures += 1
            failed = (failed + [f"{kind}: {e!r}"])[:5]
            continue
        key = kind + " " + " ".join(sorted(got))
        answers[key] = answers.get(key, 0) + 1
        ok += 1
print(json.dumps({"ok": ok, "failures": failures, "failed": failed, "answers": answers}))
"""


def version_text(v: int) -> str:
    """Version v of the edited file: target() and 3 + v callers of it."""
    callers = "".join(f"def step_{v}_{i}():\n    return target()\n\n\n" for i in range(3 + v))
    return f"def target():\n    return 1\n\n\n{callers}"


def expected_answers() -> set[str]:
    out = set()
    for v in range(VERSIONS):
        names = " ".join(sorted(f"step_{v}_{i}" for i in range(3 + v)))
        out |= {f"search {names}", f"callers {names}"}
    return out


@pytest.fixture
def edited_repo(tmp_path):
    root = tmp_path / f"readers_{uuid.uuid4().hex[:10]}"
    root.mkdir()
    (root / "mod.py").write_text(version_text(0))
    # Enough beside it that a write takes a while.
    for m in range(40):
        (root / f"other{m}.py").write_text("".join(
            f"def other_{m}_{i}(x):\n    return other_{m}_{i + 1}(x)\n\n" for i in range(40)))
    db = _engine.database_path(str(root))
    json.loads(_engine.update(str(root), db_path=db))
    yield root, db
    remove_index(db)


def test_queries_beside_updates_never_fail_and_see_one_version(edited_repo):
    root, db = edited_repo
    readers = [subprocess.Popen([sys.executable, "-c", READER, db, str(root), "8"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(3)]
    updates = {"in place": 0, "rebuild": 0}
    k = 0
    while any(r.poll() is None for r in readers):
        k += 1
        (root / "mod.py").write_text(version_text(k % VERSIONS))
        full = k % 5 == 0  # a rebuild writes a new file and renames it over
        done = json.loads(_engine.update(str(root), db_path=db, changed=["mod.py"], full=full))
        updates["rebuild" if full else "in place"] += 1
        assert done["mode"] == ("rebuild" if full else "update"), done
    results = []
    for r in readers:
        out, err = r.communicate(timeout=60)
        assert r.returncode == 0, err
        results.append(json.loads(out))
    print("updates", updates, "reads", [r["ok"] for r in results],
          "failures", [r["failures"] for r in results])
    assert updates["in place"] >= 5 and updates["rebuild"] >= 1, updates
    for res in results:
        assert res["failures"] == 0, res["failed"]
        assert res["ok"] > 20, res
        assert set(res["answers"]) <= expected_answers(), set(res["answers"]) - expected_answers()
    seen = set().union(*(r["answers"] for r in results))
    # The readers really ran beside the writer: they saw several versions.
    assert len(seen) >= 4, seen


def test_vexlin_py_still_refuses_a_held_database_at_once(edited_repo):
    """The product's readers wait; vexlin_py's fail at once, with its own
    message, while an _engine reader or writer holds the file."""
    root, db = edited_repo
    from vexlin import queries
    from vexlin.project import Project

    held = threading.Event()
    release = threading.Event()
    failures: list[BaseException] = []

    # A writer of the product holds the file exclusively for as long as its
    # transaction lasts; stand in for it with a plain exclusive flock.
    import fcntl
    import os

    def hold():
        fd = os.open(db, os.O_RDONLY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
            held.set()
            release.wait(10)
        finally:
            os.close(fd)

    t = threading.Thread(target=hold)
    t.start()
    try:
        assert held.wait(10)
        with pytest.raises(RuntimeError,
                           match="^Store error: Database already open. Cannot acquire lock.$"):
            # Were it to wait, the holder's release would let it succeed.
            vexlin_py.search_nodes(db, "target")
        # The product's read waits for the holder instead.
        project = Project(db=db, repo=str(root))
        answer: list[object] = []

        def read():
            try:
                answer.append(queries.search(project, "target")["total"])
            except BaseException as e:  # noqa: BLE001 - reported below
                failures.append(e)

        r = threading.Thread(target=read)
        r.start()
        r.join(0.5)
        assert r.is_alive() and not answer, "the read did not wait for the writer"
        release.set()
        r.join(30)
        assert not failures, failures
        assert answer and answer[0] >= 1
    finally:
        release.set()
        t.join()
