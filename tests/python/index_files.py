"""Helpers shared by the test folders that index through the vexlin
package (tests/python is on the import path through its conftest)."""

import os


def remove_index(db: str) -> None:
    """A project's database and the update state written beside it."""
    from vexlin import _engine

    for path in (db, _engine.update_state_path(db)):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
