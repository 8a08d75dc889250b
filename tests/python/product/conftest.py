"""Fixtures of the command line and MCP server tests."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import SHOP, vexlin


@pytest.fixture
def shop(tmp_path):
    root = tmp_path / f"shop_{uuid.uuid4().hex[:10]}"
    for rel, text in SHOP.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    done = vexlin("index", str(root), "--json")
    summary = json.loads(done.stdout)
    yield root, summary
    remove_index(summary["db_path"])
