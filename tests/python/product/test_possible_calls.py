"""Possible calls: a method called on a receiver whose type nothing tells,
that a few classes the caller's file can see define. They are recorded as
candidate edges, kept apart by every answer: listed under "possible
callers" (and callees) on request, never counted as calls in hotspots,
paths or impact."""

import json
import textwrap
import uuid

import pytest
from vexlin import _engine

from index_files import remove_index
from product_support import vexlin
from test_mcp import run_session, text_of

FILES = {
    "lib.py": """\
        class Writer:
            def flush(self):
                pass

            def close(self):
                pass

        class Stream:
            def flush(self):
                pass

        class A:
            def run(self):
                pass

        class B:
            def run(self):
                pass

        class C:
            def run(self):
                pass

        class D:
            def run(self):
                pass

        def make():
            return Writer()
        """,
    "use.py": """\
        import os
        from lib import Writer, make

        def go(w, items):
            w.flush()
            w.run()
            w.__enter__()
            os.sync()
            for it in items:
                it.close()
            m = make()
            m.flush()

        def typed(w: Writer):
            w.flush()

        def shadowed(os):
            os.flush()

        def both(w, x: Writer):
            w.flush()
            x.flush()

        # Said, if not followed: an annotation, a builtin value.
        def opaque(o: "list[Writer]", p: dict[str, int]):
            d = {}
            s: "Optional[Writer]" = make()
            o.flush()
            p.flush()
            d.flush()
            s.flush()
        """,
    # Sees none of lib's classes: no candidates from here.
    "other.py": """\
        def go(w):
            w.flush()
        """,
}

# (caller, callee, line, candidates); candidates 0 for a bound call.
EXPECTED = {
    ("use.py::go", "lib.py::Writer.flush", 5, 2), ("use.py::go", "lib.py::Stream.flush", 5, 2),
    ("use.py::go", "lib.py::Writer.close", 10, 1), ("use.py::go", "lib.py::make", 11, 0),
    ("use.py::go", "lib.py::Writer.flush", 12, 2), ("use.py::go", "lib.py::Stream.flush", 12, 2),
    ("use.py::typed", "lib.py::Writer.flush", 15, 0),
    ("use.py::shadowed", "lib.py::Writer.flush", 18, 2),
    ("use.py::shadowed", "lib.py::Stream.flush", 18, 2),
    ("lib.py::make", "lib.py::Writer", 29, 0),
    # A bound call and a possible one of the same pair: the edge is the
    # bound call's, at its line only.
    ("use.py::both", "lib.py::Writer.flush", 22, 0),
    ("use.py::both", "lib.py::Stream.flush", 21, 2),
    ("use.py::opaque", "lib.py::make", 27, 0),
}


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / f"possible_{uuid.uuid4().hex[:10]}"
    for rel, text in FILES.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(textwrap.dedent(text))
    db = json.loads(vexlin("index", str(root), "--json").stdout)["db_path"]
    yield root, db
    remove_index(db)


def test_candidate_edges_say_among_how_many(repo):
    root, db = repo
    got = set()
    for e in json.loads(_engine.export_graph(db))["edges"]:
        if e["type"] != "CALLS":
            continue
        props = e["properties"]
        n = int(props.get("candidates", 0))
        # A candidate edge is at the candidates' level, a bound one above it.
        assert (e["confidence"] == 0.5) == (n > 0), e
        for line in props.get("lines", props["line"]).split(","):
            got.add((e["source"].removeprefix(root.name + "::"),
                     e["target"].removeprefix(root.name + "::"), int(line), n))
    assert got == EXPECTED


def test_answers_list_them_apart_and_count_them_as_no_calls(repo):
    root, db = repo
    # callers: the bound call only; the possible ones counted, then listed.
    plain = vexlin("callers", "lib.py::Writer.flush", "--repo", str(root)).stdout
    assert "use.py::typed" in plain and "use.py::go" not in plain, plain
    assert "2 possible callers left out (--possible lists them)" in plain, plain
    listed = vexlin("callers", "lib.py::Writer.flush", "--possible", "--repo", str(root)).stdout
    head, _, possible = listed.partition("possible callers (")
    assert "use.py::typed" in head and "use.py::go" not in head, listed
    assert "1 of 2" in possible and "use.py::go" in possible and "use.py:5" in possible, listed
    assert "use.py::shadowed" in possible and "use.py:18" in possible, listed
    data = json.loads(vexlin("callers", "lib.py::Stream.flush", "--json", "--possible",
                             "--repo", str(root), check=False).stdout)
    assert data["steps"] == []
    assert {s["node"]["qualified_name"].split("::", 1)[1] for s in data["possible"]} == {
        "use.py::go", "use.py::shadowed", "use.py::both"}
    # Only possible callers: no caller, so "nothing found".
    assert vexlin("callers", "lib.py::Stream.flush", "--repo", str(root),
                  check=False).returncode == 1
    callees = vexlin("callees", "use.py::go", "--possible", "--repo", str(root)).stdout
    head, _, possible = callees.partition("possible callees (")
    assert "lib.py::make" in head and "flush" not in head and "close" not in head, callees
    assert "lib.py::Writer.close" in possible and "1 of 1" in possible, callees

    # Not a call: no path goes through one, no hotspot counts one, no
    # impact follows one.
    done = vexlin("path", "use.py::shadowed", "lib.py::Stream.flush", "--repo", str(root),
                  check=False)
    assert done.returncode == 1 and "no path" in done.stdout, done.stdout
    hot = {h["qualified_name"].split("::", 1)[1]
           for h in json.loads(_engine.graph_stats(db, 50))["hotspots"]}
    assert "lib.py::Writer.flush" in hot and "lib.py::Stream.flush" not in hot, hot
    impact = json.loads(vexlin("impact", "lib.py::Stream.flush", "--json", "--repo", str(root),
                               check=False).stdout)
    assert impact["callers"] == 0, impact


def test_the_mcp_server_lists_them_apart_when_asked(repo):
    root, _ = repo

    async def body(client):
        plain = await text_of(client, "trace_calls", {"symbol": "lib.py::Writer.flush"})
        asked = await text_of(client, "trace_calls", {"symbol": "lib.py::Writer.flush",
                                                      "include_possible": True})
        return plain, asked

    (plain_error, plain), (asked_error, asked) = run_session(root, body)
    assert not plain_error and not asked_error, (plain, asked)
    assert "use.py::typed" in plain and "use.py::go" not in plain, plain
    head, _, possible = asked.partition("possible callers (")
    assert "use.py::typed" in head and "use.py::go" not in head, asked
    assert "one of 2" in possible and "use.py::go" in possible, asked
