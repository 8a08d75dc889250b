"""Fixtures of the viewer tests: an indexed repository and a viewer over it."""

import json
import uuid

import pytest

from index_files import remove_index
from view_support import Viewer, vexlin, write_repo


@pytest.fixture(scope="module")
def shop(tmp_path_factory):
    root = tmp_path_factory.mktemp("view") / f"shop_{uuid.uuid4().hex[:10]}"
    write_repo(root)
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    yield root
    remove_index(summary["db_path"])


@pytest.fixture(scope="module")
def viewer(shop):
    v = Viewer(shop)
    yield v
    v.close()
