"""The two rule sets in one database format: vexlin_py's runs write its
rules and no record of them; the package's index and update write their own
rules and say so in the file; an update whose rules differ from the file's
rebuilds it; every vexlin_py query reads either kind."""

import json

import lmdb
import pytest
import vexlin_py
from vexlin import _engine

from update_support import db_of

FILES = {
    "app/models.py": "class Order:\n    def total(self):\n        return helper()\n\n"
                     "def helper():\n    return 1\n",
    "app/views.py": "from app.models import Order\n\ndef show():\n    return Order().total()\n",
    "web/server.js": "function handle() { return route(); }\nfunction route() { return 1; }\n",
}

WRITERS = {
    "index_repository": lambda root: vexlin_py.index_repository(root),
    "index": lambda root: _engine.index(root),
    "update": lambda root: _engine.update(root),
}


def stored_rule_set(db: str):
    """The record as an independent LMDB reader sees it (None: absent)."""
    env = lmdb.open(db, subdir=False, readonly=True, lock=False, max_dbs=16)
    try:
        meta = env.open_db(b"vexlin.meta", create=False)
        with env.begin(db=meta) as txn:
            return txn.get(b"rule_set")
    finally:
        env.close()


@pytest.mark.parametrize("writer, record, answer", [
    ("index_repository", None, "engine"),
    ("index", b"product", "product"),
    ("update", b"product", "product"),
])
def test_each_writer_records_its_rules(tree, writer, record, answer):
    for rel, text in FILES.items():
        tree.write(rel, text)
    WRITERS[writer](str(tree.root))
    db = db_of(tree.root)
    assert stored_rule_set(db) == record
    assert _engine.rule_set(db) == answer


def test_a_switch_rebuilds_and_an_update_keeps_the_rules(tree):
    for rel, text in FILES.items():
        tree.write(rel, text)
    root = str(tree.root)
    db = db_of(tree.root)
    json.loads(_engine.update(root))
    vexlin_py.index_repository(root)
    doc = json.loads(_engine.update(root))
    assert (doc["mode"], doc["reason"]) == ("rebuild", "switched to product rules")
    tree.write("app/views.py", FILES["app/views.py"] + "\ndef more():\n    return show()\n")
    doc = json.loads(_engine.update(root))
    assert doc["mode"] == "update", doc
    assert _engine.rule_set(db) == "product"


def test_vexlin_py_queries_read_a_product_database(tree):
    for rel, text in FILES.items():
        tree.write(rel, text)
    root = str(tree.root)
    json.loads(_engine.index(root))
    db = db_of(tree.root)
    project = tree.root.name
    status = json.loads(vexlin_py.index_status(db))
    assert status["node_count"] > 0, status
    names = {n["name"] for n in json.loads(vexlin_py.search_nodes(db, "", limit=100))}
    assert {"Order", "total", "helper", "show", "handle", "route"} <= names
    assert json.loads(vexlin_py.get_graph_schema(db))["edge_types"]
    assert json.loads(vexlin_py.get_architecture(db, project))
    assert json.loads(vexlin_py.trace_fan(db, f"{project}::app/models.py::helper", "in", 2))
    assert json.loads(vexlin_py.detect_changes(db, root)) is not None
    assert json.loads(vexlin_py.get_snippet(db, f"{project}::app/models.py::helper", root))
