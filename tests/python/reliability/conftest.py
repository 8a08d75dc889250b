"""Fixtures of the reliability tests."""

import os
import pathlib
import shutil
import tempfile

import pytest

from rel_support import db_of


@pytest.fixture
def scratch():
    """A directory outside the private pytest tree (which is mode 0700), so
    that an unprivileged child can reach it; removed afterwards together with
    the databases of every project made in it."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_rel_", dir="/tmp"))
    base.chmod(0o755)
    yield base
    for child in base.iterdir():
        try:
            os.unlink(db_of(child))
        except OSError:
            pass
    shutil.rmtree(base, ignore_errors=True)
