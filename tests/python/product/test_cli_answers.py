"""What the command line answers a new user: usage errors refused with
the right word, misspellings answered with the nearest names, ranked
search with its total, callers as a tree at the lines of the calls, routes
as symbols, and exit status 1 when nothing is found."""

import ast
import json
import os
import re

import pytest

from product_support import VEXLIN, vexlin

CALLS_PY = (
    "def leaf():\n"
    "    return 1\n"
    "\n"
    "\n"
    "def mid_a():\n"
    "    x = 0\n"
    "    return leaf()\n"
    "\n"
    "\n"
    "def mid_b():\n"
    "    return leaf() + leaf()\n"
    "\n"
    "\n"
    "def top():\n"
    "    y = 1\n"
    "    return mid_a()\n"
    "\n"
    "\n"
    "class Body:\n"
    "    pass\n"
    "\n"
    "\n"
    "def body_parser():\n"
    "    return Body()\n"
    "\n"
    "\n"
    "def a_body_getter():\n"
    "    return body_parser()\n"
)

ROUTES = 55


def routes_py() -> str:
    head = "from fastapi import FastAPI\napp = FastAPI()\n\n\ndef load():\n    return []\n"
    return head + "".join(f"\n\n@app.get('/items{i}/')\ndef read_items{i}():\n    return load()\n"
                          for i in range(ROUTES))


@pytest.fixture(scope="module")
def repo(tmp_path_factory):
    # The folder's name is a word of the sources: it must never match by itself.
    root = tmp_path_factory.mktemp("answers") / "body"
    files = {"calls.py": CALLS_PY, "api/routes.py": routes_py(),
             # A second app serving one of the paths.
             "api/second.py": "from fastapi import FastAPI\nother = FastAPI()\n\n\n"
                              "@other.get('/items4/')\ndef second_items4():\n    return 4\n"}
    for m in range(35):  # more packages than the overview lists
        files[f"pkg{m:02d}/mod.py"] = "".join(f"def f{m}_{i}():\n    return {i}\n\n"
                                              for i in range(30))
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    vexlin("index", str(root))
    return root


def run(repo, *args):
    return vexlin(*args, "--repo", str(repo), check=False)


USAGE = [
    # arguments, what the one error line must hold
    (["search", "x", "--label", "Funtion"], "did you mean Function"),
    (["search", "x", "--relationship", "CALL"], "did you mean CALLS"),
    (["search", "x", "--pattern", "["], "not a regular expression"),
    (["callers", "leaf", "--depth", "0"], "--depth: 0 is less than 1"),
    (["callers", "leaf", "--depth", "-1"], "--depth: -1 is less than 1"),
    (["callees", "leaf", "--limit", "0"], "--limit: 0 is less than 1"),
    (["path", "top", "leaf", "--max-depth", "0"], "--max-depth: 0 is less than 1"),
]


@pytest.mark.parametrize("args,wanted", USAGE, ids=[" ".join(a) for a, _ in USAGE])
def test_bad_arguments_are_usage_errors(repo, args, wanted):
    done = run(repo, *args)
    assert done.returncode == 2 and done.stdout == ""
    assert wanted in done.stderr.splitlines()[-1], done.stderr


def test_names_of_labels_and_edge_types_ignore_case(repo):
    done = run(repo, "search", "body", "--label", "class", "--relationship", "calls", "--json")
    found = json.loads(done.stdout)["results"]
    assert done.returncode == 0 and [n["name"] for n in found] == ["Body"]


NOTHING = [
    ["search", "zzz_no_such_name"],
    ["callers", "top"],
    ["callees", "leaf"],
    ["path", "leaf", "top"],
]


@pytest.mark.parametrize("args", NOTHING, ids=[" ".join(a) for a in NOTHING])
def test_nothing_found_exits_1(repo, args):
    done = run(repo, *args)
    assert done.returncode == 1 and done.stderr == "" and done.stdout, done


MISSPELT = [
    (["callers", "mid_aa"], "mid_a"),
    (["show", "body_parsr"], "body_parser"),
    (["callees", "Bdy"], "Body"),
    (["path", "top", "leef"], "leaf"),
]


@pytest.mark.parametrize("args,nearest", MISSPELT, ids=[" ".join(a) for a, _ in MISSPELT])
def test_a_misspelt_symbol_is_answered_with_the_nearest_names(repo, args, nearest):
    done = run(repo, *args)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    names = done.stderr.split("did you mean: ", 1)[1].strip().split(", ")
    assert names[0] == nearest, done.stderr


def test_search_ranks_exact_then_prefix_then_substring_and_says_how_many(repo):
    found = json.loads(run(repo, "search", "body", "--json").stdout)
    names = [n["name"] for n in found["results"]]
    assert names[:3] == ["Body", "body_parser", "a_body_getter"], names
    # "body" is also the project's name, which every qualified name holds.
    assert found["total"] == 3 and len(names) == 3
    assert run(repo, "search", "body", "--label", "Function", "--pattern", "^pkg").returncode == 1
    text = run(repo, "search", "f1_", "--limit", "4").stdout.splitlines()
    assert len(text) == 5 and text[-1] == "4 of 30 matches shown (--limit N for more)"


def ast_call_lines(source: str) -> dict[tuple[str, str], int]:
    """(caller, callee) -> the first line the caller calls it on."""
    out = {}
    for fn in ast.parse(source).body:
        if isinstance(fn, ast.FunctionDef):
            for call in sorted((c for c in ast.walk(fn) if isinstance(c, ast.Call)
                                and isinstance(c.func, ast.Name)), key=lambda c: c.lineno):
                out.setdefault((fn.name, call.func.id), call.lineno)
    return out


def test_callers_are_a_tree_at_the_lines_of_the_calls(repo):
    lines = ast_call_lines(CALLS_PY)
    text = run(repo, "callers", "leaf", "--depth", "2").stdout.splitlines()
    # Each line: indentation, the edge, the caller, where the call is.
    rows = [(len(t) - len(t.lstrip()), t.split()[2].rsplit("::", 1)[1], t.split()[3])
            for t in text[1:]]
    assert rows == [
        (2, "mid_a", f"calls.py:{lines['mid_a', 'leaf']}"),
        (4, "top", f"calls.py:{lines['top', 'mid_a']}"),
        (2, "mid_b", f"calls.py:{lines['mid_b', 'leaf']}"),
    ], text
    cut = run(repo, "callers", "leaf", "--depth", "2", "--limit", "1").stdout.splitlines()
    assert cut[-1] == "… 1 of 3 shown (--limit N for more)", cut


def test_a_route_is_a_symbol_and_the_overview_lists_every_route(repo):
    shown = run(repo, "show", "route:GET:/items3/")
    assert shown.returncode == 0 and "def read_items3():" in shown.stdout
    two = run(repo, "show", "route:GET:/items4/")
    assert two.returncode == 1 and "route:GET:/items4/' names 2 symbols" in two.stderr
    assert "read_items4" in two.stderr and "second_items4" in two.stderr
    callees = run(repo, "callees", "route:GET:/items3/")
    assert callees.returncode == 0 and "::load" in callees.stdout
    text = run(repo, "overview").stdout
    assert "  GET /items3/  -> body::api/routes.py::read_items3" in text.splitlines()
    assert "  GET /items4/  -> 2 handlers" in text.splitlines()
    assert f"… {ROUTES - 50} more" in text
    assert "… 6 more" in text  # 36 packages shown 30 at a time
    nodes = json.loads(run(repo, "overview", "--json").stdout)["nodes_by_label"]
    assert f"{sum(nodes.values()):,} nodes" in text.splitlines()[0]


def test_status_says_what_changed_since(repo):
    st = json.loads(run(repo, "status", "--json").stdout)
    assert st["changed_since_index"] == 0
    path = repo / "calls.py"
    path.write_text(CALLS_PY + "\n\ndef later():\n    return 2\n")
    try:
        assert json.loads(run(repo, "status", "--json").stdout)["changed_since_index"] == 1
        assert "1 file changed since (run `vexlin index`)" in run(repo, "status").stdout
    finally:
        path.write_text(CALLS_PY)
        vexlin("index", str(repo))


def test_a_tree_without_sources_says_which_languages_are_read(tmp_path):
    # Lua is not read: the tree holds no file the walk takes.
    (tmp_path / "main.lua").write_text("print(1)\n")
    done = vexlin("index", str(tmp_path), check=False)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert "no source files of the languages vexlin reads" in done.stderr
    assert re.search(r"Python \.py;.*TypeScript \.ts.*Go \.go; Java \.java; Rust \.rs; Ruby \.rb", done.stderr)
    assert "vexlin index" not in done.stderr


def on_a_terminal(args, env):
    """stdout and stderr of `vexlin ARGS` run on a pseudo-terminal."""
    import pty
    import subprocess

    main, child = pty.openpty()
    done = subprocess.run([VEXLIN, *args], stdout=child, stderr=child, env=env, timeout=60)
    os.close(child)
    out = b""
    while True:
        try:
            chunk = os.read(main, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(main)
    return done.returncode, out.decode(errors="replace")


@pytest.mark.parametrize("command", [["search", "leaf"], ["callers", "leaf"], ["show", "leaf"]])
def test_colour_on_a_terminal_unless_no_color(repo, command):
    args = [*command, "--repo", str(repo), "--no-check"]
    env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "TERM")}
    code, coloured = on_a_terminal(args, {**env, "TERM": "xterm"})
    assert code == 0 and "\x1b[" in coloured
    code, plain = on_a_terminal(args, {**env, "TERM": "xterm", "NO_COLOR": "1"})
    assert code == 0 and "\x1b[" not in plain and "leaf" in plain


def test_the_mcp_overview_names_each_routes_method_and_handler(repo):
    import anyio
    from mcp import Client
    from mcp.client.stdio import StdioServerParameters

    async def main():
        params = StdioServerParameters(command=VEXLIN, args=["mcp", "--repo", str(repo)],
                                       env=dict(os.environ))
        async with Client(params) as client:
            return (await client.call_tool("overview", {})).content[0].text

    lines = anyio.run(main).split("\n")
    assert "route: GET /items3/  -> body::api/routes.py::read_items3" in lines
    assert "route: GET /items4/  -> 2 handlers" in lines
    assert f"route: … {ROUTES - 50} more (find_symbol with label Route)" in lines
