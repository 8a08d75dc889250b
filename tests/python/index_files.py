"""Helpers shared by the test folders that index through the vexlin
package (tests/python is on the import path through its conftest)."""

import os


def remove_index(db: str) -> None:
    """A project's database and what updates wrote beside it (the state and
    the mark of unsynced writes)."""
    from vexlin import _engine

    for path in (db, _engine.update_state_path(db), db.removesuffix(".grph") + ".nosync"):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
