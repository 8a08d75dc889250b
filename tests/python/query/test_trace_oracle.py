"""trace_path and trace_fan checked against networkx on indexed repositories
with random call graphs. networkx's graph is read from the database file
itself with an independent LMDB reader (the "node_by_id" and "edges" tables),
not through the engine's queries, so it covers every edge type the index
produced, not only the calls written here, and a query fault cannot hide in
the oracle."""

import json
import os
import random
import uuid

import lmdb
import networkx as nx
import pytest

import vexlin_py


def generate_repo(root, rng, files=6, functions=40, calls=70):
    """Python files whose functions call each other by unique names."""
    names = [f"fn_{i:03d}_{rng.choice(['alpha', 'beta', 'gamma'])}" for i in range(functions)]
    callees = {n: set() for n in names}
    for _ in range(calls):
        callees[rng.choice(names)].add(rng.choice(names))
    by_file = {}
    for i, n in enumerate(names):
        by_file.setdefault(f"pkg{i % 3}/mod{i % files}.py", []).append(n)
    for rel, fns in by_file.items():
        body = []
        for fn in fns:
            calls_made = sorted(callees[fn]) or ["pass"]
            body.append(f"def {fn}():\n" + "".join(
                f"    {c}()\n" if c != "pass" else "    pass\n" for c in calls_made))
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("\n".join(body))
    return callees


def edge_type_name(constant):
    """The JSON name of a stored edge type constant: CONTAINS_FILE -> ContainsFile."""
    return "".join(word.capitalize() for word in constant.split("_"))


def raw_table(db, name):
    """Every (key, value) of one table, read with the lmdb package (keys are
    short here, so none goes through the long-key mapping)."""
    env = lmdb.open(db, subdir=False, lock=False, readonly=True, max_dbs=16)
    try:
        table = env.open_db(name, create=False)
        with env.begin(db=table) as txn:
            return [(bytes(k), bytes(v)) for k, v in txn.cursor()]
    finally:
        env.close()


def read_graph(db):
    """The stored graph, read from the file without the engine: node ids and
    names from "node_by_id", edges from the keys of "edges"
    ("<source id>:<target id>:<TYPE>")."""
    by_id = {int(k): v.decode() for k, v in raw_table(db, b"node_by_id")}
    graph = nx.MultiDiGraph()
    graph.add_nodes_from(by_id.values())
    for key, _ in raw_table(db, b"edges"):
        source, target, kind = key.decode().split(":", 2)
        graph.add_edge(by_id[int(source)], by_id[int(target)], key=edge_type_name(kind))
    return graph


def test_the_oracle_sees_the_engines_nodes(indexed):
    db, _, _ = indexed
    graph = read_graph(db)
    nodes = json.loads(vexlin_py.search_nodes(db, "", limit=10**6))
    assert sorted(graph.nodes) == sorted(n["qualified_name"] for n in nodes)


@pytest.fixture(params=[1, 2, 3])
def indexed(request, tmp_path):
    rng = random.Random(request.param)
    root = tmp_path / f"repo_{uuid.uuid4().hex[:8]}"
    root.mkdir()
    callees = generate_repo(root, rng)
    vexlin_py.index_repository(str(root))
    db = f"/tmp/vexlin/{root.name}.grph"
    yield db, callees, rng
    try:
        os.unlink(db)
    except OSError:
        pass


def test_calls_written_are_calls_stored(indexed):
    db, callees, _ = indexed
    graph = read_graph(db)
    stored = {(u.rsplit("::", 1)[1], v.rsplit("::", 1)[1])
              for u, v, k in graph.edges(keys=True) if k == "Calls"}
    written = {(a, b) for a, bs in callees.items() for b in bs}
    assert stored == written


def test_trace_path_lengths_match_networkx(indexed):
    db, _, rng = indexed
    graph = read_graph(db)
    qns = sorted(graph.nodes)
    found = 0
    for _ in range(150):
        src, dst = rng.choice(qns), rng.choice(qns)
        max_depth = rng.randint(0, 6)
        chain = json.loads(vexlin_py.trace_path(db, src, dst, max_depth))
        if src != dst:
            try:
                shortest = nx.shortest_path_length(graph, src, dst)
            except nx.NetworkXNoPath:
                shortest = None
        else:  # the shortest cycle back to the start
            lengths = nx.single_source_shortest_path_length(graph, src)
            cycle = [lengths[p] + 1 for p in graph.predecessors(src) if p in lengths]
            shortest = min(cycle) if cycle else None
        if shortest is None or shortest > max_depth:
            assert chain == [], (src, dst, max_depth)
            continue
        found += 1
        assert len(chain) == shortest + 1, (src, dst, max_depth)
        assert chain[0]["node"]["qualified_name"] == src and chain[0]["edge"] is None
        assert chain[-1]["node"]["qualified_name"] == dst
        for k in range(1, len(chain)):
            u = chain[k - 1]["node"]["qualified_name"]
            v = chain[k]["node"]["qualified_name"]
            assert chain[k]["depth"] == k
            assert graph.has_edge(u, v, key=chain[k]["edge"]["edge_type"])
    assert found > 10


@pytest.mark.parametrize("direction", ["outbound", "inbound", "both"])
def test_trace_fan_reach_matches_networkx(indexed, direction):
    db, _, rng = indexed
    graph = read_graph(db)
    view = {"outbound": graph, "inbound": graph.reverse(copy=False),
            "both": graph.to_undirected(as_view=True)}[direction]
    for qn in rng.sample(sorted(graph.nodes), 25):
        depth = rng.randint(0, 4)
        steps = json.loads(vexlin_py.trace_fan(db, qn, direction, depth))
        got = {s["node"]["qualified_name"]: s["depth"] for s in steps}
        assert len(got) == len(steps), "a node listed twice"
        assert got == nx.single_source_shortest_path_length(view, qn, cutoff=depth)
        assert [s["depth"] for s in steps] == sorted(s["depth"] for s in steps)
