"""Index runs for the command line and the server.

The run itself happens in the engine without the interpreter lock, on a
thread of its own, so the caller can draw progress meanwhile and stop it on
Ctrl-C: the engine is asked to stop, and the previous database stays as it
was.
"""

from __future__ import annotations

import json
import threading
import time
from typing import Callable

from vexlin.project import Project, UserError

Progress = Callable[[str | None, int, int], None]


def run(repo: str, *, fast: bool = False, on_progress: Progress | None = None,
        poll_seconds: float = 0.1) -> dict:
    """Index repo (a full run) and return the engine's result document with
    the database path added. on_progress(stage, files_read, files_total) is
    called from this thread while the run goes on."""
    from vexlin import _engine

    outcome: dict = {}

    def work() -> None:
        try:
            outcome["result"] = _engine.index(str(repo), fast)
        except BaseException as e:  # handed to the caller's thread below
            outcome["error"] = e

    worker = threading.Thread(target=work, name="vexlin-index", daemon=True)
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
        e = outcome["error"]
        if isinstance(e, RuntimeError):
            raise UserError(f"{repo}: {e}") from None
        raise e
    result = json.loads(outcome["result"])
    result["db_path"] = _engine.database_path(str(repo))
    return result


def summary(project: Project, result: dict, seconds: float) -> dict:
    from vexlin import queries

    s = queries.stats(project, hotspots=0)
    return {
        "project": result["project_name"],
        "db_path": project.db,
        "repo": str(project.repo),
        "node_count": result["node_count"],
        "edge_count": result["edge_count"],
        "seconds": round(seconds, 3),
        "files_by_language": s["files_by_language"],
        "nodes_by_label": s["nodes_by_label"],
        "edges_by_type": s["edges_by_type"],
    }


def index_project(project: Project, *, fast: bool = False,
                  on_progress: Progress | None = None) -> dict:
    if project.repo is None:
        raise UserError("no repository to index")
    started = time.perf_counter()
    result = run(project.repo, fast=fast, on_progress=on_progress)
    return summary(project, result, time.perf_counter() - started)
