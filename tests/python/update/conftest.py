"""Fixtures of the update tests: a fresh source tree per test, its
database and update state removed afterwards."""

import uuid

import pytest

from update_support import Tree, remove_project


@pytest.fixture
def tree(tmp_path):
    made = Tree(tmp_path / f"upd_{uuid.uuid4().hex[:10]}")
    yield made
    remove_project(made.root)
