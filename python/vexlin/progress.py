"""The progress display of `vexlin index` on a terminal (stderr)."""

from __future__ import annotations


class ProgressDisplay:
    def __init__(self, what: str):
        from rich.console import Console
        from rich.progress import (
            BarColumn,
            MofNCompleteColumn,
            Progress,
            SpinnerColumn,
            TextColumn,
            TimeElapsedColumn,
        )

        self._progress = Progress(
            SpinnerColumn(), TextColumn("{task.description}"), BarColumn(),
            MofNCompleteColumn(), TextColumn("files"), TimeElapsedColumn(),
            console=Console(stderr=True), transient=True)
        self._task = self._progress.add_task(f"indexing {what}", total=None)
        self._what = what

    def __enter__(self) -> ProgressDisplay:
        self._progress.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._progress.stop()

    def update(self, stage: str | None, done: int, total: int) -> None:
        label = stage or "starting"
        self._progress.update(self._task, description=label, completed=done,
                              total=total or None)
