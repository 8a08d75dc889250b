"""Indexing in a child process forked after the parent indexed.

The parent's worker threads do not exist in a forked child; the child must
build its own pool instead of waiting for them forever.
"""

import json
import multiprocessing
import os
import uuid

import pytest

import vexlin_py

SOURCES = {
    f"pkg/m{i}.py": f"class C{i}:\n    def run(self):\n        return helper{i % 3}()\n\n"
                    f"def helper{i % 3}():\n    pass\n"
    for i in range(40)
}


def write_repo(root):
    for rel, text in SOURCES.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def index_in_child(path, queue):
    try:
        queue.put(json.loads(vexlin_py.index_repository(path)))
    except BaseException as e:  # report, never hang the parent
        queue.put(repr(e))


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_child_forked_after_an_index_can_index(tmp_path):
    repo = tmp_path / f"forkrepo_{uuid.uuid4().hex[:8]}"
    write_repo(repo)
    db = f"/tmp/vexlin/{repo.name}.grph"
    try:
        first = json.loads(vexlin_py.index_repository(str(repo)))
        ctx = multiprocessing.get_context("fork")
        queue = ctx.Queue()
        child = ctx.Process(target=index_in_child, args=(str(repo), queue))
        child.start()
        child.join(120)
        assert not child.is_alive(), "the child hung"
        in_child = queue.get(timeout=5)
        assert isinstance(in_child, dict), in_child
        assert (in_child["node_count"], in_child["edge_count"]) == (
            first["node_count"], first["edge_count"])
        # And the parent's pool still works after the fork.
        again = json.loads(vexlin_py.index_repository(str(repo)))
        assert (again["node_count"], again["edge_count"]) == (
            first["node_count"], first["edge_count"])
    finally:
        if os.path.exists(db):
            os.unlink(db)
