"""`vexlin watch`: keeps a repository's graph in step with its files.

The database is first brought up to date (an update that walks the tree);
from then on watchfiles reports batches of changed paths, grouped until the
tree has been quiet for a moment, and each batch that can matter goes to the
engine as the list of changed paths. The engine re-reads just those files
when it indexed all of them before, and walks the tree otherwise. When the
system cannot watch the tree (more directories than its limit on watches),
the watch says so once and walks the tree every second instead.

Which paths can matter is decided here, before the engine is woken. A path
matters when the engine's walk could pick it up: not inside a directory the
walk always prunes, not ignored by git, and a source file, a directory (it
may hold or have held source files) or an ignore file (its rules decide what
else is walked). Editors write backups, swap and probe files beside the one
being saved; leaving those out keeps a save a one-file update instead of a
walk. The gitignore rules are git's own: `git check-ignore --no-index`,
run once per batch in each repository the batch touches, answers for
tracked files too, as the walk (which never reads git's index) sees them.
When git cannot answer, nothing is treated as ignored: one update too many
costs a walk, one too few leaves the graph stale.
"""

from __future__ import annotations

import os
import subprocess
import sys
from collections.abc import Callable, Iterable, Iterator
from typing import Any

from vexlin.indexing import Progress
from vexlin.project import Json, Project

# Files whose rules change which other files the walk reads.
RULE_FILES = frozenset({".gitignore", ".ignore"})


def is_source_name(name: str, fast: bool = False) -> bool:
    """Whether the walk takes a file of this name (its own rule)."""
    from vexlin import _engine

    return _engine.walk_takes_file(name, fast)


def is_pruned_dir(name: str, fast: bool = False) -> bool:
    """Whether the walk leaves a directory of this name unread (its own rule)."""
    from vexlin import _engine

    return not _engine.walk_keeps_directory(name, fast)


class ChangeFilter:
    """Decides which reported paths can change the graph of one repository.

    It remembers the directories under the repository (those the walk does
    not prune), so that a directory moved out of the tree, which arrives as
    one path that no longer exists, still counts. Used from one thread."""

    def __init__(self, repo: str, *, fast: bool = False):
        self.repo = repo.rstrip("/") or "/"
        self._prefix = self.repo.rstrip("/") + "/"
        self.fast = fast
        self._dirs: set[str] = set()
        self._learn_dirs(self.repo)

    def _learn_dirs(self, top: str) -> None:
        for dirpath, dirnames, _ in os.walk(top):
            dirnames[:] = [d for d in dirnames if not is_pruned_dir(d, self.fast)]
            self._dirs.add(dirpath)

    def _candidate(self, path: str) -> bool:
        """The path's own test: place, name and kind; git is asked later."""
        if not path.startswith(self._prefix):
            return False
        rel = path[len(self._prefix):]
        parts = rel.split("/")
        if any(is_pruned_dir(p, self.fast) for p in parts):
            return False
        name = parts[-1]
        if name in RULE_FILES or is_source_name(name, self.fast):
            return True
        if os.path.isdir(path):
            if not os.path.islink(path):
                self._learn_dirs(path)
            return True
        # Gone: it matters only if it was a directory.
        return not os.path.lexists(path) and path in self._dirs

    def relevant(self, paths: Iterable[str]) -> list[str]:
        """The paths, in order and without repeats, that can change the graph."""
        candidates = [p for p in dict.fromkeys(paths) if self._candidate(p)]
        ignored = self._git_ignored(candidates)
        return [p for p in candidates if p not in ignored]

    def _git_ignored(self, paths: list[str]) -> set[str]:
        """Asks git about each path in the repository that holds it: a
        nested repository does not see its parent's rules, in the walk as
        in git run inside it (git run at the top would apply them)."""
        by_top: dict[str, list[str]] = {}
        tops: dict[str, str | None] = {}
        for p in paths:
            top = _repository_top(os.path.dirname(p), tops)
            if top is not None:
                by_top.setdefault(top, []).append(p)
        ignored: set[str] = set()
        for top, inside in by_top.items():
            ignored |= _check_ignore(top, inside)
        return ignored


def _repository_top(d: str, memo: dict[str, str | None]) -> str | None:
    """The nearest directory at or above d holding ".git", None when there
    is none or a ".jj" comes first (git has no say there; the walk reads
    that tree's rules, so a change is let through rather than lost)."""
    seen = []
    top = None
    while d not in memo:
        seen.append(d)
        if os.path.lexists(os.path.join(d, ".git")):
            top = d
            break
        if os.path.lexists(os.path.join(d, ".jj")):
            break
        parent = os.path.dirname(d)
        if parent == d:
            break
        d = parent
    else:
        top = memo[d]
    for s in seen:
        memo[s] = top
    return top


def _check_ignore(top: str, paths: list[str]) -> set[str]:
    prefix = top.rstrip("/") + "/"
    try:
        done = subprocess.run(
            ["git", "check-ignore", "--no-index", "--stdin", "-z"], cwd=top,
            input=b"".join(os.fsencode(p[len(prefix):]) + b"\0" for p in paths),
            capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return set()
    # 0: some are ignored, 1: none are; anything else is git failing.
    if done.returncode != 0:
        return set()
    return {prefix + os.fsdecode(r) for r in done.stdout.split(b"\0") if r}


Report = Callable[[Json], None]


def watch(project: Project, *, fast: bool = False, on_update: Report,
          on_progress: Progress | None = None, debounce_ms: int = 1600) -> None:
    """Runs until interrupted (KeyboardInterrupt reaches the caller). Calls
    on_update with the engine's result after the first update and after
    each later one that changed the graph; on_progress while the first one,
    which may read the whole tree, goes on."""
    from watchfiles import watch as watch_tree

    from vexlin import indexing

    repo = str(project.repo)

    def start() -> Iterator[set[tuple[Any, str]]] | None:
        """A started watcher, or None when the system cannot watch the tree."""
        # The watcher starts on the first step of the iterator; taking that
        # step before an update that walks means nothing edited after it
        # goes unseen. The step ends at the first timeout, so a short one
        # starts the update sooner; later timeouts only wake an idle loop a
        # few times a second.
        for attempt in range(3):
            batches = watch_tree(repo, watch_filter=None, debounce=debounce_ms,
                                 rust_timeout=200, yield_on_timeout=True, raise_interrupt=True)
            try:
                next(batches)
                return batches
            except OSError as e:
                _say_unwatched(repo, e)
                return None
            except RuntimeError:
                # A name it cannot spell, seen in its first moments (below).
                if attempt == 2:
                    raise
        raise AssertionError("unreachable")

    batches = start()
    try:
        first = indexing.retry_locked(
            lambda: indexing.update(repo, db=project.db, fast=fast, on_progress=on_progress))
    except RuntimeError as e:
        from vexlin.project import UserError

        raise UserError(f"{repo}: {e}") from None
    on_update(first)
    if batches is None:
        return _poll(repo, project.db, fast, on_update)
    changes = ChangeFilter(repo, fast=fast)
    walk_next = False
    while True:
        try:
            batch = next(batches)
        except RuntimeError:
            # watchfiles gives up on a path it cannot spell as text (a file
            # name that is not UTF-8), and its watcher ends with the whole
            # batch. A new watcher is started before a walk, which finds
            # what the lost batch held.
            batches = start()
            if batches is None:
                return _poll(repo, project.db, fast, on_update)
            paths = None
        except OSError as e:
            _say_unwatched(repo, e)
            return _poll(repo, project.db, fast, on_update)
        else:
            paths = changes.relevant(sorted(p for _, p in batch))
            if not paths:
                continue
        try:
            given = None if walk_next else paths
            result = indexing.retry_locked(lambda: indexing.update(
                repo, db=project.db, fast=fast, changed=given))  # noqa: B023 - called at once
        except RuntimeError as e:
            # The watcher outlives a failed run (a file half-written, the
            # database held too long elsewhere). The next run walks the
            # tree, so what this batch named is not lost.
            print(f"vexlin: error: {repo}: {e}", file=sys.stderr, flush=True)
            walk_next = True
            continue
        walk_next = False
        if result["mode"] != "unchanged":
            if paths is not None:
                result["changed_paths"] = [os.path.relpath(p, repo) for p in paths]
            on_update(result)


def _say_unwatched(repo: str, e: OSError) -> None:
    why = ("more directories than the system's limit on file watches "
           "(fs.inotify.max_user_watches)" if "limit" in str(e) else str(e))
    print(f"vexlin: warning: {repo}: {why}; walking the tree every second instead",
          file=sys.stderr, flush=True)


def _poll(repo: str, db: str, fast: bool, on_update: Report, interval: float = 1.0) -> None:
    """Without a watcher: an update that walks the tree and compares each
    file's stamp, again and again, resting at least twice as long as a walk
    takes so that a large tree does not keep a core busy."""
    import time

    from vexlin import indexing

    while True:
        started = time.monotonic()
        try:
            result = indexing.retry_locked(lambda: indexing.update(repo, db=db, fast=fast))
        except RuntimeError as e:
            print(f"vexlin: error: {repo}: {e}", file=sys.stderr, flush=True)
        else:
            if result["mode"] != "unchanged":
                on_update(result)
        time.sleep(max(interval, 2 * (time.monotonic() - started)))
