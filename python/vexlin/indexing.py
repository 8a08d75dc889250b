"""Index runs for the command line, the watcher and the server.

Every run is an update: the engine compares the tree with what the last run
recorded and re-reads only what changed, or rebuilds the whole graph when it
has to (no record of a last run, the database rewritten by something else,
or asked to). The run happens in the engine without the interpreter lock,
on a thread of its own, so the caller can draw progress meanwhile and stop
it on Ctrl-C: the engine is asked to stop, and the previous database stays
as it was.
"""

from __future__ import annotations

import os
import threading
import time
from collections.abc import Callable, Sequence

from vexlin.project import Json, Project, UserError, json_object

Progress = Callable[[str | None, int, int], None]

# What the engine's result says about the run itself, beside the graph's size.
RUN_FIELDS = ("mode", "reason", "files_total", "files_added", "files_changed", "files_deleted",
              "walked", "co_change")

# A database another process holds is waited for inside the engine (its
# lock waits, core/store/file_lock.h); only another index run of this
# process is waited for here.
_RETRYABLE = ("Pipeline busy",)


def retry_locked[T](work: Callable[[], T], *, attempts: int = 8,
                    first_wait: float = 0.05) -> T:
    """Runs work, waiting and trying again while this process runs another
    index (0.05 s, doubling: about 6 s in all)."""
    wait = first_wait
    for attempt in range(attempts):
        try:
            return work()
        except RuntimeError as e:
            if attempt == attempts - 1 or not any(m in str(e) for m in _RETRYABLE):
                raise
        time.sleep(wait)
        wait *= 2
    raise AssertionError("unreachable")


def update(repo: str, *, db: str | None = None, fast: bool = False, full: bool = False,
           changed: Sequence[str] | None = None, on_progress: Progress | None = None,
           poll_seconds: float = 0.1) -> Json:
    """Brings repo's database (db, default: the one the cache directory
    holds for it) up to date and returns the engine's result document with
    the database path added. changed: the paths a watcher saw
    change (None: the engine walks the tree and compares). full: rebuild.
    on_progress(stage, files_read, files_total) is called from this thread
    while the run goes on. The engine's errors are raised as they come
    (RuntimeError), so callers can tell a locked database from a real fault."""
    from vexlin import _engine
    from vexlin.project import database_path, ensure_cache_dir

    if db is None:
        db = database_path(str(repo))
    ensure_cache_dir(os.path.dirname(db))
    paths = None if changed is None else [os.fspath(p) for p in changed]
    outcome: Json = {}

    def work() -> None:
        try:
            outcome["result"] = _engine.update(str(repo), fast, changed=paths, full=full,
                                               db_path=db)
        except BaseException as e:  # handed to the caller's thread below
            outcome["error"] = e

    worker = threading.Thread(target=work, name="vexlin-update", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            if on_progress is not None:
                on_progress(*_engine.progress())
            worker.join(poll_seconds)
    except KeyboardInterrupt:
        _engine.cancel()
        worker.join()
        raise
    if "error" in outcome:
        raise outcome["error"]
    result = json_object(outcome["result"])
    result["db_path"] = db
    return result


def summary(project: Project, result: Json, seconds: float) -> Json:
    from vexlin import queries

    s = queries.stats(project, hotspots=0)
    out = {
        "project": result["project_name"],
        "db_path": project.db,
        "repo": str(project.repo),
        "node_count": result["node_count"],
        "edge_count": result["edge_count"],
        "seconds": round(seconds, 3),
    }
    out.update((k, result[k]) for k in RUN_FIELDS)
    out.update(files_by_language=s["files_by_language"], nodes_by_label=s["nodes_by_label"],
               edges_by_type=s["edges_by_type"])
    return out


def index_project(project: Project, *, fast: bool = False, full: bool = False,
                  on_progress: Progress | None = None) -> Json:
    if project.repo is None:
        raise UserError("no repository to index")
    started = time.perf_counter()
    try:
        result = update(project.repo, db=project.db, fast=fast, full=full,
                        on_progress=on_progress)
    except RuntimeError as e:
        raise UserError(f"{project.repo}: {e}") from None
    if result["files_total"] == 0:
        raise NothingToIndex(project.repo, fast)
    return summary(project, result, time.perf_counter() - started)


class NothingToIndex(UserError):
    """A tree with no file of a language the walk reads (a Go repository)."""

    def __init__(self, repo: str, fast: bool):
        from vexlin import _engine
        from vexlin.queries import LANGUAGES

        # The walk's own answer for each extension a language may have.
        by_language: dict[str, list[str]] = {}
        for ext, lang in LANGUAGES.items():
            if _engine.walk_takes_file(f"module.{ext}"):
                by_language.setdefault(lang, []).append("." + ext)
        kinds = "; ".join(f"{lang} {' '.join(exts)}" for lang, exts in by_language.items())
        skipped = " (--fast also skips tests, docs and generated files)" if fast else ""
        super().__init__(f"{repo}: no source files of the languages vexlin reads ({kinds})"
                         f"{skipped}")
