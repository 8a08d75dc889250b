"""The server's tree watcher: a change made before a call is seen by that
call, including changes inside directories created after the watch began."""

from vexlin.tree_watch import TreeWatch


def test_changes_are_seen_at_once_and_only_once(tmp_path):
    (tmp_path / "a.py").write_text("x = 1\n")
    (tmp_path / ".git").mkdir()
    watch = TreeWatch(str(tmp_path))
    assert watch.trusted
    steps = [
        (lambda: None, False),
        (lambda: (tmp_path / "a.py").write_text("x = 2\n"), True),
        (lambda: None, False),
        (lambda: (tmp_path / "pkg").mkdir(), True),
        # Inside the directory made after the watch began.
        (lambda: (tmp_path / "pkg" / "b.py").write_text("y = 1\n"), True),
        (lambda: (tmp_path / "pkg" / "b.py").rename(tmp_path / "pkg" / "c.py"), True),
        (lambda: (tmp_path / "pkg" / "c.py").unlink(), True),
        # Git's own churn is not the tree's.
        (lambda: (tmp_path / ".git" / "index").write_text("z"), False),
    ]
    for i, (act, expected) in enumerate(steps):
        act()
        assert watch.changed() is expected, i
    watch.close()
    assert watch.changed() is True  # a closed watcher can no longer vouch for anything
