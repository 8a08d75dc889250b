"""Fixtures of the reliability tests."""

import os
import pathlib
import re
import shutil
import tempfile

import pytest

from rel_support import remove_databases


@pytest.fixture
def scratch():
    """A directory outside the private pytest tree (which is mode 0700), so
    that an unprivileged child can reach it; removed afterwards together with
    the databases of every project made in it."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_rel_", dir="/tmp"))
    base.chmod(0o755)
    yield base
    # Projects sit at most two levels down (a/<name>, b/<name>); only names
    # made by unique_name are ours to remove.
    for path in list(base.glob("*")) + list(base.glob("*/*")):
        if re.search(r"_[0-9a-f]{10}$", path.name):
            remove_databases(path)
    shutil.rmtree(base, ignore_errors=True)
