"""Files that change together in git: an update keeps the pairs it read
while HEAD stays where it was, and reads the history again once HEAD moves.
Either way its CO_CHANGED edges must be a rebuild's, including when the
working tree loses or regains a file the history names without a commit in
between."""

import os
import subprocess
import time

from update_support import Tree, db_of, exported, update_and_compare


def git(tree: Tree, *args) -> str:
    return subprocess.run(["git", "-c", "user.name=Update Tests",
                           "-c", "user.email=u@example.invalid", *args],
                          cwd=tree.root, check=True, capture_output=True, text=True).stdout


def commit(tree: Tree, files: dict[str, str], message: str) -> None:
    for rel, text in files.items():
        tree.write(rel, text)
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", message)


def fn(name: str, version: int) -> str:
    return f"def {name}():\n    return {version}\n"


def co_changed(tree: Tree) -> set[tuple[str, str]]:
    return {(e["source"].split("::")[1], e["target"].split("::")[1])
            for e in exported(db_of(tree.root))["edges"] if e["type"] == "CO_CHANGED"}


def test_co_change_reused_until_head_moves(tree):
    git(tree, "init", "-q")
    for v in range(4):  # a and b change together; so did old, since deleted
        commit(tree, {"a.py": fn("a", v), "b.py": fn("b", v), "old.py": fn("old", v)}, f"ab {v}")
    for v in range(3):
        commit(tree, {"c.py": fn("c", v), "d.js": f"function d() {{ return {v}; }}\n"}, f"cd {v}")
    git(tree, "rm", "-q", "old.py")
    git(tree, "commit", "-q", "-m", "drop old")

    doc = update_and_compare(tree.root, step="first update")
    assert doc["co_change"] == "recomputed"
    assert {("a.py", "b.py"), ("c.py", "d.js")} <= co_changed(tree)

    # Work-tree changes only: HEAD stays, the pairs are reused, and the
    # edges follow the files that are there.
    steps = [
        ("edit a file", lambda: tree.write("a.py", fn("a", 99)), ["a.py"]),
        ("delete a file of a pair", lambda: tree.remove("b.py"), ["b.py"]),
        ("bring it back", lambda: tree.write("b.py", fn("b", 3)), ["b.py"]),
        ("recreate a file only the history knows", lambda: tree.write("old.py", fn("old", 5)),
         ["old.py"]),
    ]
    for i, (what, change, touched) in enumerate(steps):
        change()
        args = {"changed": touched} if i % 2 else {}
        doc = update_and_compare(tree.root, step=what, **args)
        assert (doc["mode"], doc["co_change"]) == ("update", "reused"), (what, doc)
    assert ("a.py", "old.py") in co_changed(tree)

    # HEAD moves: forward with a commit, back with a checkout.
    commit(tree, {"c.py": fn("c", 10), "a.py": fn("a", 10)}, "ca")
    doc = update_and_compare(tree.root, step="after a commit")
    assert doc["co_change"] == "recomputed", doc
    git(tree, "checkout", "-q", "--detach", "HEAD~3")
    for rel in git(tree, "diff", "--name-only", "HEAD", "@{-1}").split():
        if (tree.root / rel).exists():
            tree.touch(rel)
    doc = update_and_compare(tree.root, step="after checking out an older commit")
    assert doc["co_change"] == "recomputed", doc


def test_commits_that_leave_the_history_window(tree):
    """Only the last year of history counts. Commits that were inside that
    window when the pairs were read and have left it since no longer make a
    pair in a rebuild, though HEAD has not moved."""
    git(tree, "init", "-q")
    # Dated a few seconds inside the window: they leave it during the test.
    edge = int(subprocess.run(["date", "-d", "1 year ago", "+%s"], capture_output=True,
                              text=True, check=True).stdout) + 4
    for v in range(3):
        for rel in ("a.py", "b.py"):
            tree.write(rel, fn(rel[0], v))
        git(tree, "add", "-A")
        subprocess.run(["git", "-c", "user.name=U", "-c", "user.email=u@example.invalid",
                        "commit", "-q", "-m", f"ab {v}"], cwd=tree.root, check=True,
                       env={**os.environ, "GIT_COMMITTER_DATE": f"{edge} +0000",
                            "GIT_AUTHOR_DATE": f"{edge} +0000"})
    update_and_compare(tree.root, step="first update")
    assert ("a.py", "b.py") in co_changed(tree), "the commits left the window too soon"
    deadline = time.monotonic() + 30
    while git(tree, "rev-list", "--since=1 year ago", "HEAD") and time.monotonic() < deadline:
        time.sleep(0.5)
    tree.write("a.py", fn("a", 99))
    update_and_compare(tree.root, step="after the commits left the window")


def test_a_commit_of_what_was_indexed_moves_the_pairs_with_head(tree):
    """Edits indexed before they are committed: the commit changes no file,
    and the next update must still read the history HEAD now has."""
    git(tree, "init", "-q")
    commit(tree, {"a.py": fn("a", 0)}, "a")
    for v in range(2):
        commit(tree, {"c.py": fn("c", v), "d.py": fn("d", v)}, f"cd {v}")
    update_and_compare(tree.root, step="before")
    before = co_changed(tree)
    for v in range(2, 4):
        tree.write("c.py", fn("c", v))
        tree.write("d.py", fn("d", v))
        doc = update_and_compare(tree.root, step=f"edits {v}, not committed")
        assert doc["mode"] == "update", doc
        git(tree, "commit", "-q", "-am", f"cd {v}")
        doc = update_and_compare(tree.root, step=f"commit {v} of what was indexed")
        assert doc["co_change"] == "recomputed", doc
    assert ("c.py", "d.py") in co_changed(tree) - before
