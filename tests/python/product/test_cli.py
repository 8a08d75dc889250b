"""The `vexlin` command line, run as a user runs it: a new process each time."""

import json
import os
import shutil
import time

import networkx
import pytest

from index_files import remove_index
from vexlin.project import database_path
from product_support import SHOP, ast_functions, vexlin


def test_index_summary_counts_what_the_sources_hold(shop):
    root, summary = shop
    defs = ast_functions(root)
    functions = sum(1 for f in defs.values() for name in f if name not in ("save", "load"))
    assert summary["files_by_language"] == {"Python": 2, "JavaScript": 1}
    # Module-level functions of both Python files, plus greet and shout.
    assert summary["nodes_by_label"]["Function"] == functions + 2
    assert summary["nodes_by_label"]["Method"] == 2
    assert summary["nodes_by_label"]["Class"] == 1
    assert summary["edges_by_type"]["CALLS"] >= 1
    assert summary["db_path"] == database_path(str(root))
    assert os.path.exists(summary["db_path"])


def _graph(root):
    """Nodes and edges with everything but the database's own node ids."""
    doc = json.loads(vexlin("export", "--repo", str(root), "--no-check").stdout)
    nodes = sorted(json.dumps({k: v for k, v in n.items() if k != "id"}, sort_keys=True)
                   for n in doc["nodes"])
    return nodes, sorted(json.dumps(e, sort_keys=True) for e in doc["edges"])


def test_index_updates_what_changed_and_full_rebuilds(shop):
    root, first = shop
    assert first["mode"] == "rebuild" and first["reason"]  # nothing recorded before
    # Exit status 1 is "no match", which the steps that remove a name expect.
    found = lambda name: {n["name"] for n in json.loads(
        vexlin("search", name, "--repo", str(root), "--no-check", "--json",
               check=False).stdout)["results"]}

    def edit():
        (root / "models.py").write_text(SHOP["models.py"] + "\n\ndef refund(order):\n"
                                        "    return validate(order)\n")

    steps = [
        # (what is done to the tree, the run's mode, files added/changed/deleted, seen, gone)
        (lambda: None, "unchanged", (0, 0, 0), {"Order"}, set()),
        (edit, "update", (0, 1, 0), {"refund"}, set()),
        (lambda: (root / "extra.py").write_text("def brand_new():\n    return helper()\n"),
         "update", (1, 0, 0), {"brand_new"}, set()),
        (lambda: (root / "web/util.js").unlink(), "update", (0, 0, 1), set(), {"greet", "shout"}),
    ]
    for i, (act, mode, files, seen, gone) in enumerate(steps):
        act()
        run = json.loads(vexlin("index", str(root), "--json").stdout)
        assert run["mode"] == mode, (i, run)
        assert (run["files_added"], run["files_changed"], run["files_deleted"]) == files, (i, run)
        assert all(found(name) >= {name} for name in seen), i
        assert not any(name in found(name) for name in gone), i
        # Queries no longer warn: the update recorded the files as they are.
        assert json.loads(vexlin("changes", "--repo", str(root), "--json").stdout) == [], i
    # The updated graph is the one a rebuild makes of the same tree.
    updated = _graph(root)
    db = first["db_path"]
    grown = os.stat(db)
    rebuilt = json.loads(vexlin("index", str(root), "--full", "--json").stdout)
    assert rebuilt["mode"] == "rebuild" and rebuilt["reason"]
    assert _graph(root) == updated
    # --full writes a new file, without the free pages the in-place updates
    # left: byte for byte as long as the first index of the same tree.
    full = os.stat(db)
    assert full.st_ino != grown.st_ino and full.st_size < grown.st_size
    remove_index(db)
    assert json.loads(vexlin("index", str(root), "--json").stdout)["mode"] == "rebuild"
    assert os.path.getsize(db) == full.st_size
    # The summary on screen says which happened.
    first_line = lambda *args: vexlin("index", str(root), *args).stdout.split("\n")[0]
    assert first_line().startswith(f"unchanged {root.name} ")
    (root / "app.py").write_text(SHOP["app.py"] + "\n\ndef later():\n    pass\n")
    line = first_line()
    assert line.startswith(f"updated {root.name} ") and "1 file (1 changed)" in line, line
    assert first_line("--full").startswith(f"rebuilt {root.name} ")


def test_search_and_filters(shop):
    root, _ = shop
    names = lambda out: [n["qualified_name"] for n in json.loads(out.stdout)["results"]]
    rows = [
        (["search", "order"], {f"{root.name}::models.py::Order"}),
        (["search", "", "--label", "Class"], {f"{root.name}::models.py::Order"}),
        (["search", "", "--label", "Function", "--pattern", "^(greet|shout)$"],
         {f"{root.name}::web/util.js::greet", f"{root.name}::web/util.js::shout"}),
    ]
    for args, must_hold in rows:
        found = set(names(vexlin(*args, "--repo", str(root), "--json")))
        assert must_hold <= found, (args, found)
    # The label filter keeps nothing else.
    classes = json.loads(vexlin("search", "", "--label", "Class", "--repo", str(root),
                                "--json").stdout)["results"]
    assert {n["label"] for n in classes} == {"Class"}


def test_callers_and_callees_follow_calls_with_their_confidence(shop):
    root, _ = shop
    calls = ast_functions(root)
    callers = json.loads(vexlin("callers", "validate", "--repo", str(root), "--json").stdout)
    expected = {name for fns in calls.values() for name, called in fns.items()
                if "validate" in called}
    assert {s["node"]["name"] for s in callers["steps"]} == expected == {"save", "load"}
    for step in callers["steps"]:
        assert step["via"]["type"] == "CALLS"
        assert 0 < step["via"]["confidence"] <= 1
    # Human output shows the confidence beside every call.
    text = vexlin("callees", "app.py::main", "--repo", str(root)).stdout
    assert "CALLS 0." in text or "CALLS 1.00" in text
    deep = json.loads(vexlin("callees", "app.py::main", "--depth", "2", "--repo", str(root),
                             "--json").stdout)
    assert "format_total" in {s["node"]["name"] for s in deep["steps"] if s["depth"] == 2}


def test_ambiguous_and_unknown_symbols_do_not_guess(shop):
    root, _ = shop
    done = vexlin("callers", "helper", "--repo", str(root), check=False)
    assert done.returncode == 1
    assert f"{root.name}::app.py::helper" in done.stderr
    assert f"{root.name}::models.py::helper" in done.stderr
    done = vexlin("show", "no_such_thing", "--repo", str(root), check=False)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert done.stderr.startswith("vexlin: error:")


@pytest.mark.parametrize("args", [["search"], ["callers"], ["export", "--format", "png"],
                                  ["no-such-command"]])
def test_usage_errors_exit_2(args):
    assert vexlin(*args, check=False).returncode == 2


def test_queries_without_an_index_fail_in_one_line(tmp_path):
    (tmp_path / "a.py").write_text("def f():\n    pass\n")
    done = vexlin("search", "f", "--repo", str(tmp_path), check=False)
    assert done.returncode == 1
    assert done.stderr.count("\n") == 1 and "vexlin index" in done.stderr
    assert not os.path.exists(database_path(str(tmp_path)))


def test_show_prints_the_symbols_lines(shop):
    root, _ = shop
    out = json.loads(vexlin("show", "format_total", "--context", "0", "--repo", str(root),
                            "--json").stdout)
    lines = SHOP["app.py"].split("\n")
    sn = out["snippet"]
    assert sn["content"] == "\n".join(lines[sn["line_start"] - 1: sn["line_end"]])
    assert sn["content"].startswith("def format_total(n):")


def test_path_between_two_symbols(shop):
    root, _ = shop
    out = json.loads(vexlin("path", "app.py::main", "app.py::format_total", "--repo", str(root),
                            "--json").stdout)
    names = [s["node"]["name"] for s in out["steps"]]
    assert names == ["main", "helper", "format_total"]


def test_stale_warning_and_no_check(shop):
    root, _ = shop
    assert "changed since indexing" not in vexlin("search", "order", "--repo",
                                                  str(root)).stderr
    (root / "app.py").write_text(SHOP["app.py"] + "\n\ndef added():\n    pass\n")
    assert "1 file changed since indexing" in vexlin("search", "order", "--repo",
                                                     str(root)).stderr
    assert vexlin("search", "order", "--no-check", "--repo", str(root)).stderr == ""
    changes = json.loads(vexlin("changes", "--repo", str(root), "--json").stdout)
    assert changes == [{"path": "app.py", "change_type": "modified"}]


def test_repo_defaults_to_the_work_tree_top(shop):
    root, _ = shop
    (root / ".git").mkdir()
    status = json.loads(vexlin("status", "--json", cwd=root / "web").stdout)
    assert status["indexed"] and status["repo"] == str(root)


def test_db_option_finds_the_repository_behind_it(shop, tmp_path):
    root, summary = shop
    out = json.loads(vexlin("show", "greet", "--db", summary["db_path"], "--json",
                            cwd=tmp_path).stdout)
    assert out["snippet"]["content"].startswith("function greet")


def test_export_json_and_graphml_agree(shop, tmp_path):
    root, summary = shop
    doc = json.loads(vexlin("export", "--repo", str(root)).stdout)
    assert len(doc["nodes"]) == sum(summary["nodes_by_label"].values())
    assert len(doc["edges"]) == summary["edge_count"]
    names = {n["qualified_name"] for n in doc["nodes"]}
    for e in doc["edges"]:
        assert e["source"] in names and e["target"] in names
        if e["type"] == "CALLS":
            assert 0 < e["confidence"] <= 1
        elif e["type"].startswith("CONTAINS"):
            assert e["confidence"] is None
    out = tmp_path / "g.graphml"
    vexlin("export", "--format", "graphml", "-o", str(out), "--repo", str(root))
    g = networkx.read_graphml(out)
    assert set(g.nodes) == names
    as_json = sorted((e["source"], e["target"], e["type"]) for e in doc["edges"])
    as_graphml = sorted((s, t, d["type"]) for s, t, d in g.edges(data=True))
    assert as_graphml == as_json


def test_export_around_a_symbol(shop):
    root, _ = shop
    doc = json.loads(vexlin("export", "--around", "validate", "--depth", "1", "--direction", "in",
                            "--types", "CALLS", "--repo", str(root)).stdout)
    assert {n["name"] for n in doc["nodes"]} == {"validate", "save", "load"}
    assert {e["type"] for e in doc["edges"]} == {"CALLS"}
    mermaid = vexlin("export", "--around", "validate", "--format", "mermaid", "--repo",
                     str(root)).stdout
    assert mermaid.startswith("flowchart LR") and "validate" in mermaid
    dot = vexlin("export", "--around", "validate", "--format", "dot", "--repo", str(root)).stdout
    assert dot.startswith("digraph") and "CALLS" in dot


def test_export_svg_needs_graphviz(shop, tmp_path):
    root, _ = shop
    if shutil.which("dot"):
        svg = vexlin("export", "--around", "validate", "--format", "svg", "--repo",
                     str(root)).stdout
        assert "<svg" in svg and "validate" in svg
    # Without dot on the PATH the message says what to install.
    env = dict(os.environ, PATH=str(tmp_path))
    done = vexlin("export", "--format", "svg", "--repo", str(root), check=False, env=env)
    assert done.returncode == 1 and "graphviz" in done.stderr.lower()


def test_svg_of_a_large_graph_or_a_failing_dot_is_one_line(tmp_path):
    root = tmp_path / "many_nodes"
    for m in range(60):
        path = root / f"pkg/mod{m:02d}.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f"def f{m}_{i}():\n    return {i}\n\n" for i in range(40)))
    vexlin("index", str(root))
    # A `dot` that would draw anything quickly: the refusal must come first.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    fake = bin_dir / "dot"
    fake.write_text("#!/bin/sh\ncat >/dev/null\necho '<svg/>'\n")
    fake.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}")
    done = vexlin("export", "--format", "svg", "--repo", str(root), check=False, env=env)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("vexlin: error: ")
    assert "--around SYMBOL" in done.stderr and "too many" in done.stderr
    # dot itself failing: its first line, not a traceback.
    fake.write_text("#!/bin/sh\ncat >/dev/null\necho 'Error: syntax' >&2\necho more >&2\n"
                    "exit 3\n")
    done = vexlin("export", "--around", "f1_1", "--format", "svg", "--repo", str(root),
                  check=False, env=env)
    assert done.returncode == 1 and done.stderr == "vexlin: error: `dot` failed: Error: syntax\n"


def test_status_projects_and_delete(shop):
    from vexlin import _engine

    root, summary = shop
    projects = json.loads(vexlin("projects", "--json").stdout)
    assert summary["db_path"] in {p["db_path"] for p in projects}
    # The update state lives beside the database but is no project of its own.
    state = _engine.update_state_path(summary["db_path"])
    assert os.path.exists(state) and state not in {p["db_path"] for p in projects}
    assert json.loads(vexlin("delete", "--repo", str(root), "--json").stdout)["deleted"]
    assert not os.path.exists(summary["db_path"]) and not os.path.exists(state)
    assert not json.loads(vexlin("status", "--repo", str(root), "--json").stdout)["indexed"]


def test_overview_lists_entry_points_and_confident_hotspots(shop):
    root, _ = shop
    ov = json.loads(vexlin("overview", "--repo", str(root), "--json").stdout)
    assert f"{root.name}::app.py::main" in ov["entry_points"]
    assert ov["files_by_language"] == {"Python": 2, "JavaScript": 1}
    # validate is called twice within its file; helper's two definitions are
    # reached only by name, which does not make a hotspot.
    top = ov["hotspots"][0]
    assert top["qualified_name"] == f"{root.name}::models.py::validate" and top["callers"] == 2


def test_ctrl_c_stops_index_and_keeps_the_previous_database(tmp_path):
    import hashlib
    import signal
    import subprocess

    from product_support import VEXLIN

    root = tmp_path / "interrupted_repo"
    for m in range(2500):
        path = root / f"pkg{m // 100}/mod{m}.py"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f"def f{m}_{i}(x):\n    return f{m}_{i + 1}(x)\n\n"
                                for i in range(25)))
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    db = summary["db_path"]
    try:
        before = hashlib.sha256(open(db, "rb").read()).hexdigest()
        (root / "pkg0/mod0.py").write_text("def changed():\n    pass\n")
        # A rebuild: an update of one file could end before the signal lands.
        # A shell that starts a job in the background ignores SIGINT for it;
        # a terminal's Ctrl-C reaches a process with the default handler.
        proc = subprocess.Popen([VEXLIN, "index", "--full", str(root)], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        # The run has started once the engine's threads are there (the index
        # thread and the worker pool beside the interpreter's own).
        deadline = time.monotonic() + 60
        while len(os.listdir(f"/proc/{proc.pid}/task")) < 3:
            assert proc.poll() is None and time.monotonic() < deadline
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        assert proc.returncode == 130, (out, err)
        assert err.strip().endswith("vexlin: interrupted")
        assert hashlib.sha256(open(db, "rb").read()).hexdigest() == before
        assert not [n for n in os.listdir(os.path.dirname(db))
                    if n.startswith(os.path.basename(db) + ".writing-")]
        # What the interrupted run left is still a base the next update
        # builds on: it sees the edit made before the run.
        after = json.loads(vexlin("index", str(root), "--json").stdout)
        assert after["mode"] == "update" and after["files_changed"] == 1, after
    finally:
        remove_index(db)


# Beside the shop: a test file (entry points), a call bound only by its
# name (a guess), a second `save`, so a short name is ambiguous, and routes.
SHOP_MORE = {
    "routes.py": "from flask import Flask\n\napp = Flask(__name__)\n\n\n"
                 "@app.route('/orders')\ndef list_orders():\n    return []\n",
    "test_app.py": "from app import main\n\n\ndef test_main():\n    main()\n\n\n"
                   "class TestOrder:\n    def test_save(self):\n        main()\n",
    "guess.py": "def guesser(o):\n    return o.format_total(1)\n",
    "billing.py": "class Invoice:\n    def save(self):\n        return 1\n",
    # A receiver of unknown type: no edge under the product's rules; the
    # engine's rules guess one (below 0.8) by the method's name.
    "ui.js": "function render(o) {\n  return o.paint();\n}\nmodule.exports = { render };\n",
    "canvas.js": "class Canvas {\n  paint() { return 1; }\n}\nmodule.exports = { Canvas };\n",
}


@pytest.fixture
def bigger_shop(shop):
    """The shop and SHOP_MORE, with a history in which app.py and models.py
    change together (co-change edges carry their counts)."""
    import subprocess

    root, _ = shop
    for rel, text in SHOP_MORE.items():
        (root / rel).write_text(text)
    subprocess.run(["git", "init", "-q"], cwd=root, check=True)
    for i in range(3):
        for rel in ("app.py", "models.py"):
            with open(root / rel, "a") as f:
                f.write(f"# change {i}\n")
        subprocess.run(["git", "add", "-A"], cwd=root, check=True)
        subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid",
                        "commit", "-qm", f"change {i}"], cwd=root, check=True)
    vexlin("index", str(root))
    return root


def _exported(root):
    doc = json.loads(vexlin("export", "--repo", str(root), "--no-check").stdout)
    g = networkx.MultiDiGraph()
    g.add_nodes_from((n["qualified_name"], n) for n in doc["nodes"])
    g.add_edges_from((e["source"], e["target"], e) for e in doc["edges"])
    return doc, g


def test_each_search_filter_keeps_what_the_graph_says(bigger_shop):
    root = bigger_shop
    _, g = _exported(root)
    search = lambda *args: [n["qualified_name"] for n in json.loads(
        vexlin("search", "", *args, "--repo", str(root), "--json").stdout)["results"]]
    every = search("--limit", "100000")
    # Every node but the project's own, which its name alone would match.
    assert set(every) == {q for q in g.nodes if g.nodes[q]["label"] != "Project"}

    def entry_point(qn):
        n = g.nodes[qn]
        return n["label"] == "Route" or n["name"] in ("main", "__main__", "__init__") or \
            n["name"].startswith(("test_", "Test"))

    rows = [
        (["--relationship", "CALLS"],
         {q for q in every if any(d["type"] == "CALLS" for *_, d in g.in_edges(q, data=True))
          or any(d["type"] == "CALLS" for *_, d in g.out_edges(q, data=True))}),
        (["--relationship", "TESTS_FILE"],
         {q for q in every if any(d["type"] == "TESTS_FILE" for *_, d in g.in_edges(q, data=True))
          or any(d["type"] == "TESTS_FILE" for *_, d in g.out_edges(q, data=True))}),
        (["--max-degree", "1"], {q for q in every if g.degree(q) <= 1}),
        (["--max-degree", "2"], {q for q in every if g.degree(q) <= 2}),
        (["--entry-points", "exclude"], {q for q in every if not entry_point(q)}),
    ]
    for args, expected in rows:
        assert expected and expected != set(every), args  # the data makes the filter matter
        assert set(search(*args, "--limit", "100000")) == expected, args
    for n in (1, 3, len(every) - 1):
        assert search("--limit", str(n)) == every[:n]


def test_an_engine_error_is_one_line(tmp_path, shop):
    root, _ = shop
    (tmp_path / "not_a.grph").write_text("this is not a database\n" * 100)
    cases = [
        ["search", "x", "--db", str(tmp_path / "not_a.grph")],
        ["callers", "main", "--db", str(tmp_path / "not_a.grph"), "--repo", str(root)],
        ["show", "main", "--db", str(tmp_path)],
    ]
    for args in cases:
        done = vexlin(*args, check=False)
        assert done.returncode == 1, (args, done.stdout, done.stderr)
        assert done.stderr.startswith("vexlin: error: ") and done.stderr.count("\n") == 1, \
            (args, done.stderr)


def test_dotted_names_narrow_and_unknown_names_suggest(bigger_shop):
    root = bigger_shop
    qn = lambda rel, name: f"{root.name}::{rel}::{name}"
    done = vexlin("show", "save", "--repo", str(root), check=False)
    assert done.returncode == 1
    assert qn("models.py", "Order.save") in done.stderr
    assert qn("billing.py", "Invoice.save") in done.stderr
    for symbol, where in [("Order.save", "models.py"), ("Invoice.save", "billing.py"),
                          ("models.py::Order.save", "models.py")]:
        out = json.loads(vexlin("show", symbol, "--context", "0", "--repo", str(root),
                                "--json").stdout)
        assert out["node"]["qualified_name"] == qn(where, symbol.split("::")[-1]), symbol
        assert out["snippet"]["content"].startswith("    def save(self):"), symbol
    # A name that is not there, close to one that is.
    done = vexlin("callers", "Order.sav", "--repo", str(root), check=False)
    assert done.returncode == 1 and done.stderr.count("\n") == 1, done.stderr
    # The nearest name first, in the form a symbol may be typed.
    assert "did you mean: Order.save" in done.stderr


def test_export_direction_follows_calls_one_way_or_both(shop):
    root, _ = shop
    qn = lambda name: f"{root.name}::app.py::{name}"
    rows = [
        ("in", {"helper", "main"}, {(qn("main"), qn("helper"))}),
        ("out", {"helper", "format_total"}, {(qn("helper"), qn("format_total"))}),
        ("both", {"helper", "main", "format_total"},
         {(qn("main"), qn("helper")), (qn("helper"), qn("format_total"))}),
    ]
    for direction, nodes, edges in rows:
        doc = json.loads(vexlin("export", "--around", "app.py::helper", "--depth", "1",
                                "--direction", direction, "--types", "CALLS", "--repo",
                                str(root)).stdout)
        assert {n["name"] for n in doc["nodes"]} == nodes, direction
        assert {(e["source"], e["target"]) for e in doc["edges"]} == edges, direction


def test_graphml_and_dot_keep_what_json_keeps(bigger_shop, tmp_path):
    root = bigger_shop
    doc, _ = _exported(root)
    node_fields = ("label", "name", "file_path", "line_start", "line_end")
    nodes = {n["qualified_name"]: tuple(n[k] for k in node_fields) for n in doc["nodes"]}
    node_props = {n["qualified_name"]: n["properties"] for n in doc["nodes"]}
    props = lambda p: tuple(sorted(p.items()))
    edges = sorted((e["source"], e["target"], e["type"], e["confidence"], props(e["properties"]))
                   for e in doc["edges"])
    names = {k for n in doc["nodes"] for k in n["properties"]} | \
        {k for e in doc["edges"] for k in e["properties"]}
    # The data holds what is to be kept: properties on edges and nodes (the
    # guesses are the engine's database's, below).
    assert {"CO_CHANGED", "HANDLES"} <= {t for _, _, t, _, p in edges if p}
    assert any(node_props.values())

    out = tmp_path / "g.graphml"
    vexlin("export", "--format", "graphml", "-o", str(out), "--repo", str(root))
    g = networkx.read_graphml(out)
    assert {q: tuple(d.get(k) for k in node_fields) for q, d in g.nodes(data=True)} == nodes
    assert {q: {k: v for k, v in d.items() if k in names}
            for q, d in g.nodes(data=True)} == node_props
    assert sorted((s, t, d["type"], d.get("confidence"),
                   props({k: v for k, v in d.items() if k in names}))
                  for s, t, d in g.edges(data=True)) == edges

    if not shutil.which("dot"):
        pytest.skip("Graphviz's dot reads the DOT file back")
    import subprocess

    dot = vexlin("export", "--format", "dot", "--repo", str(root)).stdout
    # Graphviz itself parses it and hands back every attribute.
    read = json.loads(subprocess.run(["dot", "-Tjson0"], input=dot, capture_output=True,
                                     text=True, check=True).stdout)
    objects = read["objects"]
    as_int = lambda v: None if v is None else int(v)
    assert {o["name"]: (o.get("file_path"), as_int(o.get("line_start")),
                        as_int(o.get("line_end"))) for o in objects} == \
        {q: f[2:] for q, f in nodes.items()}
    assert {o["name"]: {k: v for k, v in o.items() if k in names}
            for o in objects} == node_props
    dot_edges = [(objects[e["tail"]]["name"], objects[e["head"]]["name"],
                  e["label"].split(" ")[0],
                  None if "confidence" not in e else float(e["confidence"]),
                  props({k: v for k, v in e.items() if k in names}), e)
                 for e in read["edges"]]
    assert sorted(d[:5] for d in dot_edges) == edges
    # As the README says of the picture: a guess is dashed, a sure call solid,
    # and the surer a call the thicker its line.
    for *_, conf, _, e in dot_edges:
        assert e["style"] == ("dashed" if conf is not None and conf < 0.8 else "solid"), e
    width = {conf: float(e["penwidth"]) for *_, conf, _, e in dot_edges if conf is not None}
    ranked = [width[c] for c in sorted(width)]
    assert len(ranked) > 1 and ranked == sorted(set(ranked)), width

    # The product's rules make no guess; the engine's rules do, and the DOT of
    # their database draws each guess dashed.
    import vexlin_py
    from vexlin import _engine
    vexlin_py.index_repository(str(root))
    dot = vexlin("export", "--format", "dot", "--db", _engine.database_path(str(root))).stdout
    read = json.loads(subprocess.run(["dot", "-Tjson0"], input=dot, capture_output=True,
                                     text=True, check=True).stdout)
    styles = [(float(e["confidence"]), e["style"]) for e in read["edges"] if "confidence" in e]
    assert any(c < 0.8 for c, _ in styles)
    assert all(style == ("dashed" if c < 0.8 else "solid") for c, style in styles), styles
