"""The rebuild comparison itself: silent on two full runs of one tree, loud
and specific on a database that no longer matches its tree. An oracle that
cannot fail would pass every update test."""

import json

import pytest

from update_support import (SMALL, compare_with_rebuild, db_of, exported, kept_ids_diff,
                            write_all)
from vexlin import _engine


def test_two_full_runs_agree(tree):
    write_all(tree, SMALL)
    doc = json.loads(_engine.index(str(tree.root)))
    assert compare_with_rebuild(tree.root, doc, exported(db_of(tree.root))) == []


STALE = [
    # (edit made after indexing, a text the diff must show)
    ("remove a file", lambda t: t.remove("web/server.js"), "web/server.js"),
    ("rename a function",
     lambda t: t.write("app/models.py", t.root.joinpath("app/models.py").read_text()
                       .replace("def validate", "def check")), "check"),
    ("add a call",
     lambda t: t.write("web/server.js", t.root.joinpath("web/server.js").read_text()
                       .replace("return [];", "return listUsers();")),
     "listUsers"),
    ("move a route",
     lambda t: t.write("app/views.py", t.root.joinpath("app/views.py").read_text()
                       .replace('"/orders"', '"/orders/all"')), "/orders/all"),
    ("grow a file without changing its graph",
     lambda t: t.write("app/models.py", t.root.joinpath("app/models.py").read_text()
                       + "# trailing comment\n"), "table file_hashes"),
]


@pytest.mark.parametrize("edit, shown", [(e, s) for _, e, s in STALE],
                         ids=[name for name, _, _ in STALE])
def test_a_stale_database_is_reported(tree, edit, shown):
    write_all(tree, SMALL)
    doc = json.loads(_engine.index(str(tree.root)))
    before = exported(db_of(tree.root))
    edit(tree)
    lines = compare_with_rebuild(tree.root, doc, before)
    assert lines and shown in "\n".join(lines), lines
    # The stale database is back in place, not replaced by the rebuild.
    assert exported(db_of(tree.root)) == before


def test_a_renumbered_node_is_reported(tree):
    write_all(tree, SMALL)
    _engine.index(str(tree.root))
    before = exported(db_of(tree.root))
    after = json.loads(json.dumps(before))
    after["nodes"][3]["id"] += 1000
    lines = kept_ids_diff(before, after)
    assert lines and after["nodes"][3]["qualified_name"] in lines[1]
