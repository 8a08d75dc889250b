"""The oracle of every update test: a full rebuild of the same tree.

`update_and_compare` runs one update, reads what it left (the exported
graph, every table of the file through an independent LMDB reader, and the
answers of a handful of queries), moves the updated database and its update
state aside, rebuilds the project from scratch at the same path, reads the
same things there, puts the updated files back (renamed, so they keep their
inode and times and the next update continues from the update, not from the
rebuild), and fails with a short readable diff when anything differs.

Ids are the one thing a rebuild may number differently, so every comparison
goes through qualified names: nodes as multisets of every field but the id,
edges as multisets of (source, target, type, confidence, properties), table
keys and values with ids replaced by the qualified names they stand for.
"""

import collections
import json
import os
import pathlib
import shutil
import struct
import tempfile
import time

import lmdb
import vexlin_py
from index_files import remove_index
from vexlin import _engine

# Long keys are stored as a 480-byte prefix and a hash, with the full key in
# front of the value; anything longer than this is one of them.
LONG_KEY_PREFIX = 480
GRAPH_TABLES = (b"nodes", b"node_by_id", b"nodes_by_label", b"nodes_by_file", b"edges",
                b"edges_by_source", b"edges_by_target", b"file_hashes", b"projects")
SHOWN = 6  # differing records shown per section


def db_of(root) -> str:
    return _engine.database_path(str(root))


def state_of(root) -> str:
    return _engine.update_state_path(db_of(root))


def unsynced_marker(db: str) -> str:
    """The file that marks a database written without a sync."""
    return db.removesuffix(".grph") + ".nosync"


def remove_project(root) -> None:
    remove_index(db_of(root))


class Tree:
    """A source tree edited through these methods. Every edit sets the
    file's modification time one second past the last edit's, on a clock of
    its own: a file stamp is whole seconds and a size, so an edit within the
    same second that kept the size would be invisible to a walk."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.clock = int(time.time()) - 10**6

    def touch(self, rel: str) -> None:
        self.clock += 1
        os.utime(self.root / rel, (self.clock, self.clock))

    def write(self, rel: str, text: str) -> None:
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        self.touch(rel)

    def remove(self, rel: str) -> None:
        (self.root / rel).unlink()

    def rename(self, old: str, new: str) -> None:
        (self.root / new).parent.mkdir(parents=True, exist_ok=True)
        os.replace(self.root / old, self.root / new)

    def clear(self) -> None:
        """Everything but the .git directory goes."""
        for entry in self.root.iterdir():
            if entry.name == ".git":
                continue
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry)
            else:
                entry.unlink()

    def files(self) -> list[str]:
        return sorted(str(p.relative_to(self.root)) for p in self.root.rglob("*")
                      if p.is_file() and ".git" not in p.relative_to(self.root).parts)


def exported(db: str) -> dict:
    return json.loads(_engine.export_graph(db))


# ---------------------------------------------------------------- raw tables

def _text_list(value: bytes) -> list[str]:
    (count,), at, out = struct.unpack_from("<Q", value), 8, []
    for _ in range(count):
        (n,) = struct.unpack_from("<Q", value, at)
        out.append(value[at + 8:at + 8 + n].decode())
        at += 8 + n
    return out


def raw_tables(db: str) -> dict[bytes, list[tuple[bytes, bytes]]]:
    """Every (full key, value) of the graph tables, long keys unmapped."""
    env = lmdb.open(db, subdir=False, lock=False, readonly=True, max_dbs=16)
    try:
        out = {}
        for name in GRAPH_TABLES:
            table = env.open_db(name, create=False)
            rows = []
            with env.begin(db=table) as txn:
                for k, v in txn.cursor():
                    k, v = bytes(k), bytes(v)
                    if len(k) > LONG_KEY_PREFIX:
                        (n,) = struct.unpack_from("<Q", v)
                        k, v = v[8:8 + n], v[8 + n:]
                    rows.append((k, v))
            out[name] = rows
        return out
    finally:
        env.close()


def normalized_tables(db: str) -> dict[str, collections.Counter]:
    """The tables with ids replaced by qualified names: the form in which an
    updated file and a rebuilt one must agree record for record. An id that
    names no node reads "<no node N>", so a stale index entry or a dangling
    edge shows up as a difference instead of vanishing. The lists of
    "nodes_by_file" and "edges_by_*" are kept in their stored order."""
    tables = raw_tables(db)
    names = {struct.unpack_from("<Q", v)[0]: k.decode() for k, v in tables[b"nodes"]}

    def qn(id_text: str) -> str:
        return names.get(int(id_text), f"<no node {id_text}>")

    def edge_key(key: str) -> str:
        source, target, kind = key.split(":", 2)
        return f"{qn(source)} -> {qn(target)} [{kind}]"

    out = {
        "node_by_id": [(qn(k.decode()), v.decode()) for k, v in tables[b"node_by_id"]],
        "nodes_by_label": [(k.decode(), v.decode()) for k, v in tables[b"nodes_by_label"]],
        "nodes_by_file": [(k.decode(), tuple(_text_list(v)))
                          for k, v in tables[b"nodes_by_file"]],
        "edges": [edge_key(k.decode()) for k, _ in tables[b"edges"]],
        "edges_by_source": [(qn(k.decode()), tuple(edge_key(e) for e in _text_list(v)))
                            for k, v in tables[b"edges_by_source"]],
        "edges_by_target": [(qn(k.decode()), tuple(edge_key(e) for e in _text_list(v)))
                            for k, v in tables[b"edges_by_target"]],
        "file_hashes": [(k.decode(), struct.unpack("<QQ", v[:16]))
                        for k, v in tables[b"file_hashes"]],
        "projects": [(k, v) for k, v in tables[b"projects"]],
    }
    return {name: collections.Counter(rows) for name, rows in out.items()}


def file_stamps(db: str) -> dict[str, tuple[int, int]]:
    return dict(normalized_tables(db)["file_hashes"].keys())


# ------------------------------------------------------------ graph records

def node_record(node: dict) -> str:
    return json.dumps({k: v for k, v in node.items() if k != "id"}, sort_keys=True)


def edge_record(edge: dict) -> str:
    return json.dumps(edge, sort_keys=True)


def multiset_diff(title: str, left: collections.Counter, right: collections.Counter,
                  left_name: str, right_name: str) -> list[str]:
    """A few lines naming what only one side holds, or nothing."""
    only_left, only_right = left - right, right - left
    if not only_left and not only_right:
        return []
    lines = [f"{title}: {sum(only_left.values())} only in {left_name}, "
             f"{sum(only_right.values())} only in {right_name}"]
    for name, only in ((left_name, only_left), (right_name, only_right)):
        for record in sorted(map(str, only.elements()))[:SHOWN]:
            lines.append(f"  only in {name}: {record[:300]}")
    return lines


def graph_diff(a: dict, b: dict, a_name: str, b_name: str) -> list[str]:
    return (multiset_diff("nodes", collections.Counter(map(node_record, a["nodes"])),
                          collections.Counter(map(node_record, b["nodes"])), a_name, b_name)
            + multiset_diff("edges", collections.Counter(map(edge_record, a["edges"])),
                            collections.Counter(map(edge_record, b["edges"])), a_name, b_name))


def table_diff(a: dict, b: dict, a_name: str, b_name: str) -> list[str]:
    lines = []
    for table in a:
        lines += multiset_diff(f"table {table}", a[table], b[table], a_name, b_name)
    return lines


def kept_ids_diff(before: dict, after: dict) -> list[str]:
    """Nodes the update left as they were (every field but the id equal)
    must keep their ids."""
    old = {n["qualified_name"]: n for n in before["nodes"]}
    moved = []
    for node in after["nodes"]:
        prev = old.get(node["qualified_name"])
        if prev is not None and node_record(prev) == node_record(node) and prev["id"] != node["id"]:
            moved.append(f"  {node['qualified_name']}: id {prev['id']} -> {node['id']}")
    if not moved:
        return []
    return [f"unchanged nodes with a new id: {len(moved)}"] + moved[:SHOWN]


# ------------------------------------------------------------------ queries

def questions(graph: dict, project: str) -> list[tuple]:
    """A fixed set of queries chosen from a graph: searches, paths and fans
    between a spread of definitions, snippets, the architecture summary and
    the schema. Plain-name lookups are included on purpose: which of several
    same-named definitions they pick depends on the stored order."""
    defs = sorted(n["qualified_name"] for n in graph["nodes"]
                  if n["label"] in ("Function", "Method", "Class"))
    picked = defs[::max(1, len(defs) // 5)][:6]
    asks = [("search_nodes", "", {"limit": 10**6}),
            ("search_nodes", "", {"label": "Function", "limit": 50}),
            ("get_architecture", project, {}),
            ("get_graph_schema", {}),
            ("index_status", {}),
            ("detect_changes", "<repo>", {}),
            ("search_code", "<repo>", "helper", {}),
            ("search_nodes", "", {"relationship": "CALLS", "limit": 200})]
    for qn in picked:
        name = qn.rsplit(".", 1)[-1].rsplit("::", 1)[-1]
        asks += [("search_nodes", name, {"limit": 50}),
                 ("trace_fan", qn, {"direction": "both", "depth": 2}),
                 ("trace_fan_with_body", name, "<repo>", {"depth": 2, "include_body": True}),
                 ("get_snippet", qn, "<repo>", {})]
    for a, b in zip(picked, reversed(picked)):
        asks.append(("trace_path", a, b, {}))
    return asks


def strip_ids(doc, names: dict[int, str]):
    """The answer with every id replaced by the qualified name it stands for."""
    if isinstance(doc, list):
        return [strip_ids(x, names) for x in doc]
    if isinstance(doc, dict):
        return {k: (names.get(v, f"<no node {v}>")
                    if k in ("id", "source_id", "target_id") and isinstance(v, int)
                    else strip_ids(v, names)) for k, v in doc.items()}
    return doc


def answers(db: str, root, asks: list[tuple]) -> list:
    names = {n["id"]: n["qualified_name"] for n in exported(db)["nodes"]}
    out = []
    for fn, *args, kwargs in asks:
        args = [str(root) if a == "<repo>" else a for a in args]
        text = getattr(vexlin_py, fn)(db, *args, **kwargs)
        out.append(strip_ids(json.loads(text), names))
    return out


def first_difference(a, b, where: str = ""):
    """The path to the first place two answers part, and what each holds
    there: a list of thousands of nodes that differ in one shows that one."""
    if isinstance(a, list) and isinstance(b, list):
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                return first_difference(x, y, f"{where}[{i}]")
        if len(a) != len(b):
            i = min(len(a), len(b))
            return (f"{where}[{i}] (lengths {len(a)} and {len(b)})",
                    a[i] if i < len(a) else "<end>", b[i] if i < len(b) else "<end>")
    if isinstance(a, dict) and isinstance(b, dict) and a.keys() == b.keys():
        for k in a:
            if a[k] != b[k]:
                return first_difference(a[k], b[k], f"{where}.{k}")
    return where or "(whole answer)", a, b


def answers_diff(asks, a, b, a_name, b_name) -> list[str]:
    lines = []
    for ask, x, y in zip(asks, a, b):
        if x != y and len(lines) < 3 * SHOWN:
            where, p, q = first_difference(x, y)
            lines.append(f"query {ask[0]}{tuple(ask[1:])} differs at {where}:")
            lines.append(f"  {a_name}: {json.dumps(p)[:300]}")
            lines.append(f"  {b_name}: {json.dumps(q)[:300]}")
    return lines


# ------------------------------------------------------------------ the oracle

class Snapshot:
    """What one database file holds, read in the ways the comparison uses."""

    def __init__(self, db: str):
        self.graph = exported(db)
        self.tables = normalized_tables(db)


def compare_with_rebuild(root, doc: dict, before: dict | None = None,
                         fast: bool = False, ask: bool = True) -> list[str]:
    """Differences between the project's current database and a full
    rebuild of the same tree (an empty list when none). `doc` is the result
    document of the run that wrote the database (its counts must be the
    rebuild's), `before` the graph the update started from, for the kept-id
    check. Leaves the current database and update state in place."""
    root = pathlib.Path(root)
    db = db_of(root)
    state = _engine.update_state_path(db)
    updated = Snapshot(db)
    # The state beside the database is never listed as a project; the
    # database is, once, with the update's counts. Listed from a directory of
    # their own (hard links): a listing opens every database it finds, which
    # would lock other processes' databases in the shared cache directory.
    with tempfile.TemporaryDirectory() as listdir:
        for path in (db, state):
            if os.path.exists(path):
                os.link(path, os.path.join(listdir, os.path.basename(path)))
        listed = json.loads(vexlin_py.list_projects(listdir))
        expected = [{"name": root.name, "db_path": os.path.join(listdir, os.path.basename(db)),
                     "node_count": doc["node_count"], "edge_count": doc["edge_count"]}]
    # (A tree without source files leaves the old database, not the counts.)
    listing = ([] if doc.get("files_total", 1) == 0 or listed == expected
               else [f"listed: {listed}"])
    aside_db, aside_state = db + ".aside", state + ".aside"
    had_state = os.path.exists(state)
    os.replace(db, aside_db)
    if had_state:
        os.replace(state, aside_state)
    # The mark of unsynced writes belongs to the updated file, which the
    # rebuild's file replaces for a moment (and its run removes the mark).
    marker = unsynced_marker(db)
    marked = open(marker).read() if os.path.exists(marker) else None
    try:
        rebuild_doc = json.loads(_engine.index(str(root), fast=fast))
        # A tree with no source files is not indexed at all: the rebuild
        # leaves whatever database was there, which is the updated one.
        rebuilt = Snapshot(db) if os.path.exists(db) else None
        if rebuilt is not None:
            asks = questions(rebuilt.graph, root.name) if ask else []
            rebuilt_answers = answers(db, root, asks)
    finally:
        for path in (db, state):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        os.replace(aside_db, db)
        if had_state:
            os.replace(aside_state, state)
        if marked is not None:
            with open(marker, "w") as f:
                f.write(marked)
    counts = [k for k in ("node_count", "edge_count") if doc[k] != rebuild_doc[k]]
    lines = listing + [f"{k}: update {doc[k]}, rebuild {rebuild_doc[k]}" for k in counts]
    if rebuilt is None:
        return lines
    updated_answers = answers(db, root, asks)
    lines += (graph_diff(updated.graph, rebuilt.graph, "update", "rebuild")
             + table_diff(updated.tables, rebuilt.tables, "update", "rebuild")
             + answers_diff(asks, updated_answers, rebuilt_answers, "update", "rebuild"))
    if before is not None:
        lines += kept_ids_diff(before, updated.graph)
    return lines


def update_and_compare(root, *, step: str = "", ask: bool = True, **update_args) -> dict:
    """One update of root checked against a full rebuild; returns the
    update's result document. ask=False leaves out the query answers (for a
    tree some query cannot answer even on the rebuild)."""
    db = db_of(root)
    before = exported(db) if os.path.exists(db) else None
    doc = json.loads(_engine.update(str(root), **update_args))
    # Ids are promised to updates only: a rebuild numbers the graph afresh.
    kept = before if doc["mode"] != "rebuild" else None
    lines = compare_with_rebuild(root, doc, kept, fast=update_args.get("fast", False), ask=ask)
    assert not lines, (f"update of {root} ({step or 'step'}, {update_args}) differs from a "
                       f"full rebuild; update said {doc}\n" + "\n".join(lines))
    return doc


# A small tree with something of every kind an update has to redo: calls
# within and across files, one name defined in two files (so resolution has
# a tie to break), a class with methods, a test file, Flask and Express
# routes, and JavaScript.
SMALL = {
    "app/models.py": (
        "class Order:\n"
        "    def save(self):\n"
        "        return validate(self)\n"
        "\n"
        "    def total(self):\n"
        "        return helper(3)\n"
        "\n"
        "\n"
        "def validate(order):\n"
        "    return order is not None\n"
        "\n"
        "\n"
        "def helper(n):\n"
        "    return n * 2\n"
    ),
    "app/views.py": (
        "from flask import Flask\n"
        "from app.models import Order, validate\n"
        "\n"
        "app = Flask(__name__)\n"
        "\n"
        "\n"
        "@app.route(\"/orders\")\n"
        "def list_orders():\n"
        "    order = Order()\n"
        "    order.save()\n"
        "    return helper(1)\n"
        "\n"
        "\n"
        "def helper(n):\n"
        "    return validate(n)\n"
    ),
    "tests/test_models.py": (
        "from app.models import validate, helper\n"
        "\n"
        "\n"
        "def test_validate():\n"
        "    assert validate(1)\n"
        "    helper(2)\n"
    ),
    "web/server.js": (
        "const express = require('express');\n"
        "const app = express();\n"
        "\n"
        "function listUsers(req, res) {\n"
        "  return res.json(loadUsers());\n"
        "}\n"
        "\n"
        "function loadUsers() {\n"
        "  return [];\n"
        "}\n"
        "\n"
        "app.get('/users', listUsers);\n"
    ),
}


def write_all(tree: Tree, files: dict[str, str]) -> None:
    for rel, text in files.items():
        tree.write(rel, text)
