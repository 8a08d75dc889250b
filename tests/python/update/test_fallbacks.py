"""When an update cannot trust what it kept, it rebuilds, and says why; and
the edge cases of a tree that shrinks, empties or hides files. Every result
is held against a full rebuild of the same tree."""

import json
import os
import shutil
import subprocess
import uuid

import pytest

import vexlin_py
from update_support import (SMALL, Tree, compare_with_rebuild, db_of, remove_project, state_of,
                            unsynced_marker, update_and_compare, write_all)
from vexlin import _engine


def edit(tree: Tree) -> None:
    tree.write("app/models.py", (tree.root / "app/models.py").read_text()
               .replace("return n * 2", "return validate(n)"))


def truncate(path: str) -> None:
    with open(path, "r+b") as f:
        f.truncate(os.path.getsize(path) // 2)


def flip_middle(path: str) -> None:
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0xFF]))


def another_projects_state(tree: Tree, other: Tree) -> None:
    write_all(other, {"lib/x.py": "def x():\n    return 1\n"})
    json.loads(_engine.update(str(other.root)))
    shutil.copyfile(state_of(other.root), state_of(tree.root))


def state_behind_a_symlink(tree: Tree, other: Tree) -> None:
    real = tree.root.parent / "state_elsewhere"
    shutil.move(state_of(tree.root), real)
    os.symlink(real, state_of(tree.root))


# (what happens between a first update and the next, the update's arguments)
REBUILDS = [
    ("index_repository wrote the database",
     lambda t, o: vexlin_py.index_repository(str(t.root)), {}),
    ("index wrote the database", lambda t, o: _engine.index(str(t.root)), {}),
    ("the last update was fast", lambda t, o: _engine.update(str(t.root), fast=True), {}),
    ("this update is fast", lambda t, o: None, {"fast": True}),
    ("state truncated", lambda t, o: truncate(state_of(t.root)), {}),
    ("state emptied", lambda t, o: open(state_of(t.root), "w").close(), {}),
    ("state damaged in the middle", lambda t, o: flip_middle(state_of(t.root)), {}),
    ("state of another project", another_projects_state, {}),
    ("state behind a symlink", state_behind_a_symlink, {}),
    ("state writable by others", lambda t, o: os.chmod(state_of(t.root), 0o666), {}),
    ("database deleted, state kept", lambda t, o: os.unlink(db_of(t.root)), {}),
    ("a full rebuild asked", lambda t, o: None, {"full": True}),
]


@pytest.mark.parametrize("between, args", [(b, a) for _, b, a in REBUILDS],
                         ids=[name for name, _, _ in REBUILDS])
def test_an_untrusted_state_means_a_rebuild(tree, between, args):
    other = Tree(tree.root.parent / f"other_{uuid.uuid4().hex[:10]}")
    try:
        write_all(tree, SMALL)
        update_and_compare(tree.root, step="first update")
        # An edit first, so that a full run in between writes another graph
        # than the one the state belongs to.
        edit(tree)
        between(tree, other)
        tree.write("web/server.js", (tree.root / "web/server.js").read_text()
                   .replace("return [];", "return [1];"))
        doc = update_and_compare(tree.root, step="after the state lost its trust", **args)
        assert doc["mode"] == "rebuild" and doc["reason"], doc
        # The rebuild wrote a state the next update can use.
        tree.write("app/views.py", (tree.root / "app/views.py").read_text()
                   .replace("helper(1)", "helper(2)"))
        doc = update_and_compare(tree.root, step="after the rebuild",
                                 fast=args.get("fast", False))
        assert doc["mode"] == "update", doc
    finally:
        remove_project(other.root)


def git(tree: Tree, *args) -> None:
    subprocess.run(["git", "-c", "user.name=Update Tests", "-c", "user.email=u@example.invalid",
                    *args], cwd=tree.root, check=True, capture_output=True)


# Each case: files changed after the first update -> the mode the update
# must report; every step is also compared with a rebuild.
def delete_one(t):
    t.remove("app/views.py")


def delete_all(t):
    t.clear()


def add_ignored(t):
    t.write("build/gen.py", "def generated():\n    return helper(1)\n")


def ignore_existing(t):
    t.write(".gitignore", "build/\napp/\n")


def nothing(t):
    pass


EDGE_CASES = [
    ("a file deleted", delete_one, "update"),
    ("every file deleted", delete_all, None),
    ("a file added under an ignored directory", add_ignored, "unchanged"),
    ("a directory of indexed files newly ignored", ignore_existing, "update"),
    ("nothing changed", nothing, "unchanged"),
]


@pytest.mark.parametrize("change, mode", [(c, m) for _, c, m in EDGE_CASES],
                         ids=[name for name, _, _ in EDGE_CASES])
@pytest.mark.parametrize("watched", [False, True], ids=["walk", "watched"])
def test_edge_cases(tree, change, mode, watched):
    git(tree, "init", "-q")
    write_all(tree, SMALL)
    tree.write(".gitignore", "build/\n")
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", "tree")
    update_and_compare(tree.root, step="first update")
    before = set(tree.files())
    stat = os.stat(db_of(tree.root))
    change(tree)
    after = set(tree.files())
    touched = sorted(before ^ after | {rel for rel in after & before if rel == ".gitignore"})
    args = {"changed": touched} if watched else {}
    doc = update_and_compare(tree.root, step=change.__name__, **args)
    if mode is not None:
        assert doc["mode"] == mode, doc
    if doc["mode"] == "unchanged":
        now = os.stat(db_of(tree.root))
        assert (now.st_ino, now.st_mtime_ns) == (stat.st_ino, stat.st_mtime_ns)
    # The tree comes back whole; the update after that is a plain update too.
    write_all(tree, SMALL)
    doc = update_and_compare(tree.root, step=f"{change.__name__}, then restored")
    assert doc["mode"] in ("update", "unchanged"), doc


def test_nothing_changed_in_a_repository_without_commits(tree):
    git(tree, "init", "-q")
    write_all(tree, SMALL)
    update_and_compare(tree.root, step="first update")
    doc = update_and_compare(tree.root, step="nothing changed")
    # No history, so nothing for git to say either.
    assert doc["mode"] == "unchanged" and doc["co_change"] in ("none", "reused"), doc


def test_updates_after_a_restart_rebuild(tree, monkeypatch):
    """In-place updates are not synced: the database is marked with the boot
    that wrote it, and after a restart (another boot id, pretended through
    the variable tests use) the next update rebuilds it, whatever the crash
    left of it, and says why."""
    marker = unsynced_marker(db_of(tree.root))
    monkeypatch.setenv("VEXLIN_TEST_BOOT_ID", "boot-a")
    write_all(tree, SMALL)
    assert update_and_compare(tree.root, step="first update")["mode"] == "rebuild"
    assert not os.path.exists(marker)
    edit(tree)
    assert update_and_compare(tree.root, step="in place")["mode"] == "update"
    assert open(marker).read() == "boot-a\n"

    monkeypatch.setenv("VEXLIN_TEST_BOOT_ID", "boot-b")
    # What a crash may leave: the file torn (here: cut in half).
    truncate(db_of(tree.root))
    tree.write("web/server.js", (tree.root / "web/server.js").read_text()
               .replace("return [];", "return [1];"))
    doc = json.loads(_engine.update(str(tree.root)))
    assert doc["mode"] == "rebuild" and "restarted" in doc["reason"], doc
    assert not compare_with_rebuild(tree.root, doc)
    assert not os.path.exists(marker)

    tree.write("app/views.py", (tree.root / "app/views.py").read_text()
               .replace("helper(1)", "helper(2)"))
    assert update_and_compare(tree.root, step="after the rebuild")["mode"] == "update"
    assert open(marker).read() == "boot-b\n"
