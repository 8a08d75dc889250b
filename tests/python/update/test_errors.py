"""An update fails where a full run fails, with the same message, and a
failed or cancelled update leaves the database and its state as they were;
the next update is still a rebuild's equal. Also the forms a watcher's list
of changed paths can take."""

import fcntl
import json
import hashlib
import os
import pathlib
import subprocess
import sys
import threading
import time

import pytest

from update_support import (SMALL, Tree, db_of, exported, remove_project, state_of,
                            update_and_compare, write_all)
from vexlin import _engine

CHECKOUT = pathlib.Path(__file__).resolve().parents[3]


def digest(path: str) -> str:
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


class Locked:
    """Another handle's exclusive lock on the database file."""

    def __init__(self, tree):
        self.fd = os.open(db_of(tree.root), os.O_RDWR)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        os.close(self.fd)


def add_file(tree):
    tree.write("app/extra.py", "def extra():\n    return helper(1)\n")


# (case, what to do to the tree, whether to hold the database's lock, path
# suffix given to both runs)
FAILURES = [
    ("repository missing", None, False, "/missing"),
    ("database locked, a file added", add_file, True, ""),
]


@pytest.mark.parametrize("change, locked, suffix", [c[1:] for c in FAILURES],
                         ids=[c[0] for c in FAILURES])
def test_an_update_fails_like_a_full_run(tree, change, locked, suffix):
    write_all(tree, SMALL)
    update_and_compare(tree.root, step="first update")
    kept = (digest(db_of(tree.root)), digest(state_of(tree.root)))
    if change:
        change(tree)
    lock = Locked(tree) if locked else None
    try:
        with pytest.raises(RuntimeError) as full:
            _engine.index(str(tree.root) + suffix)
        with pytest.raises(RuntimeError) as update:
            _engine.update(str(tree.root) + suffix)
    finally:
        if lock:
            lock.release()
    assert str(update.value) == str(full.value)
    assert (digest(db_of(tree.root)), digest(state_of(tree.root))) == kept
    doc = update_and_compare(tree.root, step="after the failure")
    assert doc["mode"] in ("update", "unchanged"), doc


def test_nothing_to_write_needs_no_lock(tree):
    """With the tree as the last run left it, an update has nothing to write,
    so another handle holding the database is no reason to fail: it answers
    "unchanged" without opening the database at all."""
    write_all(tree, SMALL)
    update_and_compare(tree.root, step="first update")
    kept = (digest(db_of(tree.root)), digest(state_of(tree.root)))
    lock = Locked(tree)
    try:
        doc = json.loads(_engine.update(str(tree.root)))
    finally:
        lock.release()
    assert doc["mode"] == "unchanged", doc
    assert (digest(db_of(tree.root)), digest(state_of(tree.root))) == kept


# (the watcher's list, with <root> for the tree's absolute path; the edits
# made before the update; whether the update must walk)
EDIT, DELETE = "edit", "delete"
WATCHED = [
    (["app/models.py"], {"app/models.py": EDIT}, False),
    (["<root>/app/models.py"], {"app/models.py": EDIT}, False),
    (["app/models.py", "web/server.js"], {"app/models.py": EDIT, "web/server.js": EDIT}, False),
    (["web/server.js"], {"web/server.js": DELETE}, False),
    (["app/new.py"], {"app/new.py": EDIT}, True),  # a file the last run did not index
    (["app"], {"app/models.py": EDIT}, True),  # a directory
    (["README.md"], {"README.md": EDIT}, True),  # not a source file
    (["../elsewhere.py"], {}, True),  # outside the tree
]


@pytest.mark.parametrize("changed, edits, walks", WATCHED, ids=[str(c) for c, _, _ in WATCHED])
def test_watched_paths(tree, changed, edits, walks):
    write_all(tree, SMALL)
    tree.write("README.md", "# readme\n")
    update_and_compare(tree.root, step="first update")
    for rel, what in edits.items():
        if what == DELETE:
            tree.remove(rel)
        else:
            tree.write(rel, "def changed_here():\n    return validate(1)\n")
    paths = [p.replace("<root>", str(tree.root)) for p in changed]
    doc = update_and_compare(tree.root, step=f"changed={paths}", changed=paths)
    assert doc["walked"] == walks, doc


def test_a_cancelled_update_leaves_a_whole_graph(tmp_path):
    """Busy for other runs, then cancelled while it reads files: the
    database holds the old graph, and the next update is a rebuild's
    equal."""
    root = tmp_path / f"cancelled_{os.getpid()}_{time.monotonic_ns()}"
    subprocess.run([sys.executable, str(CHECKOUT / "bench" / "make_repo.py"), str(root),
                    "1500", "2"], check=True)
    tree = Tree(root)
    try:
        update_and_compare(root, step="first update")
        old = exported(db_of(root))
        for rel in tree.files():
            if rel.endswith(".py"):
                tree.write(rel, (root / rel).read_text() + "\ndef appended_by_test():\n    pass\n")
        outcome = {}

        def work():
            try:
                outcome["doc"] = _engine.update(str(root))
            except BaseException as e:  # noqa: BLE001 - the interrupt is the point
                outcome["error"] = e

        worker = threading.Thread(target=work)
        worker.start()
        while worker.is_alive() and _engine.progress()[0] is None:
            time.sleep(0.001)
        # One run at a time per process, whichever kind.
        for run in (_engine.update, _engine.index):
            with pytest.raises(RuntimeError, match="^Pipeline busy"):
                run(str(root))
        _engine.cancel()
        worker.join()
        assert isinstance(outcome.get("error"), KeyboardInterrupt), outcome
        assert exported(db_of(root)) == old
        doc = update_and_compare(root, step="after the cancel")
        assert doc["mode"] in ("update", "rebuild", "unchanged"), doc
    finally:
        remove_project(root)


@pytest.mark.parametrize("as_bytes", [True, False], ids=["bytes", "str"])
def test_a_watched_name_that_is_not_text(tree, as_bytes):
    """A file name that is not UTF-8 arrives from a watcher as the file
    system's bytes (or a str carrying them): it is matched as it is, so the
    update reads that one file without a walk. (Queries are left out: a
    snippet of a definition in such a file fails on a full run's database
    too, which stores the name with U+FFFD.)"""
    write_all(tree, SMALL)
    raw = os.path.join(os.fsencode(tree.root), b"caf\xe9.py")
    with open(raw, "wb") as f:
        f.write(b"def cafe():\n    return helper(1)\n")
    tree.touch(os.fsdecode(b"caf\xe9.py"))
    update_and_compare(tree.root, step="first update", ask=False)
    with open(raw, "ab") as f:
        f.write(b"\ndef more():\n    return validate(2)\n")
    tree.touch(os.fsdecode(b"caf\xe9.py"))
    doc = update_and_compare(tree.root, step="edited", ask=False,
                             changed=[raw if as_bytes else os.fsdecode(raw)])
    assert (doc["walked"], doc["files_changed"]) == (False, 1), doc

