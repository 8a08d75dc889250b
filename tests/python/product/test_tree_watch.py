"""The server's tree watcher: a change made before a call is seen by that
call, including changes inside directories created after the watch began."""

import pytest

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


def test_moves_in_from_outside_are_seen_and_then_watched(tmp_path):
    root, outside = tmp_path / "tree", tmp_path / "outside"
    root.mkdir()
    (outside / "pkg" / "deep").mkdir(parents=True)
    for rel in ("one.py", "pkg/a.py", "pkg/deep/b.py"):
        (outside / rel).write_text("x = 1\n")
    watch = TreeWatch(str(root))
    steps = [
        (lambda: (outside / "one.py").rename(root / "one.py"), True),
        (lambda: None, False),
        (lambda: (outside / "pkg").rename(root / "pkg"), True),
        # Inside the folder that arrived whole, at any depth.
        (lambda: (root / "pkg" / "a.py").write_text("x = 2\n"), True),
        (lambda: (root / "pkg" / "deep" / "b.py").write_text("x = 2\n"), True),
        (lambda: (root / "pkg" / "deep" / "c.py").write_text("x = 3\n"), True),
        (lambda: None, False),
    ]
    for i, (act, expected) in enumerate(steps):
        act()
        assert watch.changed() is expected, i
    watch.close()


def test_a_queue_overflow_means_look_every_time(tmp_path):
    limit = int(open("/proc/sys/fs/inotify/max_queued_events").read())
    if limit > 100_000:
        pytest.skip(f"an event queue of {limit} takes too long to fill")
    (tmp_path / "a.py").write_text("x = 1\n")
    watch = TreeWatch(str(tmp_path))
    assert watch.trusted and watch.changed() is False
    # Each new file is at least three events (create, modify, close).
    for i in range(limit // 3 + 100):
        (tmp_path / f"f{i}.txt").write_text("y")
    assert watch.changed() is True
    # Events were lost: nothing since can be vouched for.
    assert [watch.changed() for _ in range(3)] == [True] * 3
