"""`vexlin impact` and `vexlin affected`: what a change reaches and the
test files to run, checked against the calls Python's own ast finds."""

import ast
import json
import subprocess

import anyio
import networkx
import pytest
from mcp import Client
from mcp.client.stdio import StdioServerParameters

from product_support import VEXLIN, vexlin

SOURCES = {
    "pkg/core.py": (
        "def parse(x):\n"
        "    return x\n"
        "\n"
        "\n"
        "def run(x):\n"
        "    return parse(x)\n"
        "\n"
        "\n"
        "def untouched():\n"
        "    return 0\n"
    ),
    "pkg/box.py": (
        "from pkg.core import run\n"
        "\n"
        "\n"
        "class Box:\n"
        "    def open(self):\n"
        "        return run(1)\n"
    ),
    "pkg/__init__.py": "",
    "pkg/other.py": "def lonely():\n    return 2\n",
    "tests/test_core.py": (
        "from pkg.core import run\n"
        "\n"
        "\n"
        "def test_run():\n"
        "    assert run(1) == 1\n"
    ),
    "tests/test_other.py": (
        "from pkg.other import lonely\n"
        "\n"
        "\n"
        "def test_lonely():\n"
        "    assert lonely() == 2\n"
    ),
}


def git(root, *args):
    subprocess.run(["git", "-C", str(root), "-c", "user.name=t", "-c",
                    "user.email=t@example.invalid", *args], check=True, capture_output=True)


def ast_callers(root) -> networkx.DiGraph:
    """caller -> callee over plain-name calls, by short name (the oracle's
    names are unique in this repository)."""
    g = networkx.DiGraph()
    for rel in SOURCES:
        for fn in ast.walk(ast.parse((root / rel).read_text())):
            if isinstance(fn, ast.FunctionDef):
                for c in ast.walk(fn):
                    if isinstance(c, ast.Call) and isinstance(c.func, ast.Name):
                        g.add_edge(fn.name, c.func.id)
    return g


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "impactrepo"
    for rel, text in SOURCES.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    git(root, "init", "-q")
    git(root, "add", "-A")
    git(root, "commit", "-qm", "first")
    vexlin("index", str(root))
    return root


def cli(root, *args, check=True):
    return vexlin(*args, "--repo", str(root), "--no-check", check=check)


def short(qualified_name):
    return qualified_name.rsplit("::", 1)[1].rsplit(".", 1)[-1]


def test_impact_is_the_transitive_callers_and_their_tests(repo):
    reach = json.loads(cli(repo, "impact", "parse", "--json").stdout)
    found = {short(st["node"]["qualified_name"]) for steps in reach["by_file"].values()
             for st in steps}
    assert found == networkx.ancestors(ast_callers(repo), "parse")
    assert set(reach["by_file"]) == {"pkg/core.py", "pkg/box.py", "tests/test_core.py"}
    assert reach["tests"] == ["tests/test_core.py"]
    # One hop reaches no test function, but the test file tests the file
    # that holds parse.
    one_hop = json.loads(cli(repo, "impact", "parse", "--depth", "1", "--json").stdout)
    assert one_hop["callers"] == 1 and one_hop["tests"] == ["tests/test_core.py"]
    lonely = json.loads(cli(repo, "impact", "lonely", "--json").stdout)
    assert lonely["tests"] == ["tests/test_other.py"]


def test_affected_names_the_changed_definitions_callers_and_tests(repo):
    assert cli(repo, "affected", check=False).returncode == 1  # nothing changed
    core = repo / "pkg/core.py"
    core.write_text(SOURCES["pkg/core.py"].replace("    return x\n", "    return x + 0\n"))
    vexlin("index", str(repo))
    hit = json.loads(cli(repo, "affected", "--json").stdout)
    assert [short(n["qualified_name"]) for n in hit["changed"]] == ["parse"]
    assert {short(st["node"]["qualified_name"]) for st in hit["callers"]} == \
        networkx.ancestors(ast_callers(repo), "parse")
    # One per line, for a test runner; the other test file is not among them.
    assert cli(repo, "affected", "--tests").stdout == "tests/test_core.py\n"
    git(repo, "commit", "-qam", "second")
    assert cli(repo, "affected", "--diff", "HEAD~1", "--tests").stdout == "tests/test_core.py\n"
    assert cli(repo, "affected", str(repo / "pkg/other.py"), "--tests").stdout == \
        "tests/test_other.py\n"
    both = cli(repo, "affected", "pkg/other.py", "--diff", "HEAD~1", check=False)
    assert both.returncode == 2
    bad = cli(repo, "affected", "--diff", "no-such-ref", check=False)
    assert bad.returncode == 1 and bad.stderr.count("\n") == 1


def test_the_mcp_changes_tool_says_what_a_change_affects(repo):
    import os

    async def body(client):
        params = {"since": "HEAD~1"}
        core = repo / "pkg/core.py"
        core.write_text(SOURCES["pkg/core.py"].replace("    return x\n", "    return x + 0\n"))
        session = (await client.call_tool("changes", {})).content[0].text
        git(repo, "commit", "-qam", "second")
        since = (await client.call_tool("changes", params)).content[0].text
        return session, since

    async def main():
        server = StdioServerParameters(command=VEXLIN, args=["mcp", "--repo", str(repo)],
                                       env=dict(os.environ))
        async with Client(server) as client:
            await client.call_tool("overview", {})  # the session's first index
            return await body(client)

    session, since = anyio.run(main)
    for text in (session, since):
        lines = text.split("\n")
        assert any(line.startswith("changed impactrepo::pkg/core.py::parse") for line in lines)
        assert any(line.startswith("caller 1 impactrepo::pkg/core.py::run") for line in lines)
        assert "test tests/test_core.py" in lines and "test tests/test_other.py" not in lines
    assert "modified pkg/core.py" in session and "changed file pkg/core.py" in since


def test_one_batched_read_answers_as_one_call_per_start(repo):
    """impact and affected read many starts in one engine call: each answer
    is the one neighbourhood() gives that start alone, unknown names and
    repeats included, and the callers it lists are networkx's ancestors."""
    from vexlin import _engine

    # Whatever the cache directory, the database the index run wrote.
    db = json.loads(vexlin("status", "--repo", str(repo), "--json").stdout)["db_path"]
    graph = json.loads(_engine.export_graph(db))
    names = [n["qualified_name"] for n in graph["nodes"]]
    names += ["impactrepo::no/such.py::nothing", names[0]]
    cases = [
        ("in", 2, ["CALLS", "TESTS"], 100_000),
        ("both", 1, ["CONTAINS_FILE", "TESTS_FILE"], 100_000),
        ("out", 3, None, 100_000),
        ("both", 2, None, 3),  # cut at its limit, and says so
    ]
    for direction, depth, types, max_nodes in cases:
        one_each = [json.loads(_engine.neighbourhood(db, n, direction, depth, types, max_nodes))
                    for n in names]
        assert json.loads(_engine.neighbourhoods(db, names, direction, depth, types,
                                                 max_nodes)) == one_each
        bare = json.loads(_engine.neighbourhoods(db, names, direction, depth, types,
                                                 max_nodes, edges=False))
        assert bare == [{**h, "edges": []} for h in one_each]
        assert any(h["edges"] for h in one_each) or direction == "both" and max_nodes == 3
    assert json.loads(_engine.neighbourhoods(db, [])) == []
    # Callers to any depth, against calls Python's own ast finds.
    oracle = ast_callers(repo)
    for name in names[:-2]:
        node = next(n for n in graph["nodes"] if n["qualified_name"] == name)
        if node["label"] != "Function" or node["name"] not in oracle:
            continue
        [hood] = json.loads(_engine.neighbourhoods(db, [name], "in", 10, ["CALLS"], 100_000))
        assert {st["node"]["name"] for st in hood["steps"][1:]} == \
            networkx.ancestors(oracle, node["name"]), name
