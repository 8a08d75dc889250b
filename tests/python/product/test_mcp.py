"""`vexlin mcp` started as a subprocess and driven by the MCP SDK's own
stdio client, as a coding agent's client drives it."""

import json
import os
import sys

import anyio
import pytest
from mcp import Client
from mcp.client.stdio import StdioServerParameters, stdio_client

from index_files import remove_index
from product_support import SHOP, VEXLIN, few_watches, vexlin
from vexlin.project import database_path


def run_session(root, body, prefix=(), *, cwd=None, errlog=None):
    """body(client) against `vexlin mcp --repo root` (root None: no --repo,
    the server started in cwd), run behind the command prefix when one is
    given; the server's stderr goes to errlog."""
    async def main():
        command = [*prefix, VEXLIN, "mcp"] + (["--repo", str(root)] if root is not None else [])
        # The whole environment: the SDK passes on only a few variables
        # unless told, and the tests' cache directory is one of the others.
        params = StdioServerParameters(command=command[0], args=command[1:], cwd=cwd,
                                       env=dict(os.environ))
        transport = stdio_client(params, errlog=errlog) if errlog else params
        async with Client(transport) as client:
            return await body(client)
    return anyio.run(main)


async def text_of(client, tool, args):
    result = await client.call_tool(tool, args)
    return result.is_error, result.content[0].text


@pytest.fixture
def served_shop(tmp_path):
    """The shop, not indexed beforehand: the server indexes on first use."""
    root = tmp_path / "served_shop_mcp"
    for rel, text in SHOP.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    yield root
    remove_index(database_path(str(root)))


def test_tools_are_few_and_their_definitions_small(served_shop):
    async def body(client):
        return (await client.list_tools()).tools
    tools = run_session(served_shop, body)
    assert 1 <= len(tools) <= 6
    defs = json.dumps([t.model_dump(exclude_none=True, by_alias=True) for t in tools])
    assert len(defs) / 4 <= 2000, len(defs)
    for t in tools:
        assert t.description and "max_bytes" in t.input_schema["properties"]


def test_every_tool_answers_and_an_edit_shows_in_the_next_answer(served_shop):
    root = served_shop
    qn = lambda rel, name: f"{root.name}::{rel}::{name}"

    async def body(client):
        out = {}
        out["find"] = await text_of(client, "find_symbol", {"query": "order"})
        out["callers"] = await text_of(client, "trace_calls",
                                       {"symbol": "validate", "direction": "callers"})
        out["callees_src"] = await text_of(client, "trace_calls",
                                           {"symbol": "app.py::main", "direction": "callees",
                                            "depth": 2, "include_source": True})
        out["path"] = await text_of(client, "call_path",
                                    {"source": "app.py::main", "target": "format_total"})
        out["source"] = await text_of(client, "read_source", {"symbol": "format_total"})
        out["overview"] = await text_of(client, "overview", {})
        out["ambiguous"] = await text_of(client, "trace_calls", {"symbol": "helper"})
        (root / "models.py").write_text(SHOP["models.py"] + "\n\ndef refund(order):\n"
                                        "    return validate(order)\n")
        out["after_edit"] = await text_of(client, "trace_calls", {"symbol": "validate"})
        out["changes"] = await text_of(client, "changes", {})
        out["bad"] = await text_of(client, "trace_calls", {"symbol": 5, "depth": "deep"})
        out["still_serving"] = await text_of(client, "find_symbol", {"query": "refund"})
        # A file added and one deleted in the same breath.
        (root / "extra.py").write_text("def brand_new():\n    return 1\n")
        (root / "web/util.js").unlink()
        out["added"] = await text_of(client, "find_symbol", {"query": "brand_new"})
        out["deleted"] = await text_of(client, "find_symbol", {"query": "greet"})
        return out

    out = run_session(root, body)
    for key, (is_error, _) in out.items():
        assert is_error == (key == "bad"), (key, out[key])
    assert qn("models.py", "Order") in out["find"][1]
    callers = out["callers"][1]
    assert qn("models.py", "Order.save") in callers and qn("models.py", "Order.load") in callers
    assert "CALLS " in callers and "models.py:" in callers
    assert "def helper():" in out["callees_src"][1]  # a callee's source came along
    hops = out["path"][1].split("\n")[1:-1]
    assert [h.split("  ")[0].rsplit("::", 1)[-1] for h in hops] == [
        "main", "helper", "format_total"]
    assert "def format_total(n):" in out["source"][1]
    assert "app.py:" in out["source"][1]
    assert qn("app.py", "helper") in out["ambiguous"][1]
    assert qn("models.py", "helper") in out["ambiguous"][1]
    assert qn("models.py", "refund") in out["after_edit"][1]
    assert "modified models.py" in out["changes"][1]
    assert "symbol" in out["bad"][1] and "depth" in out["bad"][1]
    assert qn("models.py", "refund") in out["still_serving"][1]
    assert qn("extra.py", "brand_new") in out["added"][1]
    assert qn("web/util.js", "greet") not in out["deleted"][1] and "(none)" in out["deleted"][1]
    # The server's runs were updates: they leave the state the next one starts from.
    from vexlin import _engine

    state = _engine.update_state_path(database_path(str(root)))
    assert os.path.exists(state)
    assert json.loads(vexlin("index", str(root), "--json").stdout)["mode"] == "unchanged"


def test_answers_are_paginated_within_the_byte_budget(served_shop):
    root = served_shop
    for i in range(120):
        (root / f"gen/m{i:03d}.py").parent.mkdir(exist_ok=True)
        (root / f"gen/m{i:03d}.py").write_text(f"def widget_{i:03d}():\n    return {i}\n")

    async def body(client):
        first = await text_of(client, "find_symbol",
                              {"query": "widget_", "label": "Function", "limit": 50})
        second = await text_of(client, "find_symbol",
                               {"query": "widget_", "label": "Function", "limit": 50,
                                "offset": 50})
        small = await text_of(client, "find_symbol",
                              {"query": "widget_", "label": "Function", "limit": 1000,
                               "max_bytes": 1024})
        return first[1], second[1], small[1]

    first, second, small = run_session(root, body)
    assert "[1-50 of 120; more: offset=50]" in first
    assert "[51-100 of 120; more: offset=100]" in second
    assert "widget_000" in first and "widget_050" in second and "widget_050" not in first
    assert len(small.encode()) <= 1024
    assert "of 120; more: offset=" in small


def test_a_locked_database_is_waited_for_and_other_repositories_are_served(served_shop,
                                                                           tmp_path):
    import fcntl
    import os

    root = served_shop
    other = tmp_path / "other_repo_mcp"
    other.mkdir()
    (other / "lib.py").write_text("def only_in_other():\n    return 1\n")

    async def body(client):
        await text_of(client, "overview", {})  # indexes the served repository
        db = database_path(str(root))
        fd = os.open(db, os.O_RDONLY)
        # Another process's handle: the engine's lock is an exclusive flock
        # on the database file itself.
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

        async def release_later():
            await anyio.sleep(0.4)
            fcntl.flock(fd, fcntl.LOCK_UN)
            os.close(fd)

        async with anyio.create_task_group() as tg:
            tg.start_soon(release_later)
            locked = await text_of(client, "find_symbol", {"query": "validate"})
        elsewhere = await text_of(client, "find_symbol",
                                  {"query": "only_in", "repo": str(other)})
        return locked, elsewhere

    try:
        (locked_err, locked), (other_err, other_text) = run_session(root, body)
    finally:
        remove_index(database_path(str(other)))
    assert not locked_err and f"{root.name}::models.py::validate" in locked
    assert not other_err and f"{other.name}::lib.py::only_in_other" in other_text


def test_started_inside_the_repository_without_repo(served_shop):
    """As many clients start it: no --repo, the working directory inside the
    work tree."""
    (served_shop / ".git").mkdir()
    (served_shop / "web/inner").mkdir()

    async def body(client):
        return await text_of(client, "find_symbol", {"query": "format_total"})
    is_error, text = run_session(None, body, cwd=served_shop / "web/inner")
    assert not is_error and f"{served_shop.name}::app.py::format_total" in text


BAD_CALLS = [
    # tool, arguments, what the one line must name
    ("trace_calls", {"symbol": "validat"}, ["no symbol 'validat'", "validate"]),
    ("read_source", {"symbol": "format_totl"}, ["format_total"]),
    ("call_path", {"source": "app.py::main", "target": "Ordr.save"}, ["Order"]),
    ("trace_calls", {"symbol": "zzzqqq_nothing_near"}, ["no symbol 'zzzqqq_nothing_near'"]),
    ("find_symbol", {"query": "x", "repo": "/nonexistent/repo"},
     ["/nonexistent/repo", "not a directory", "leave repo out"]),
    ("trace_calls", {"symbol": 5, "depth": "deep"}, ["invalid arguments", "symbol", "depth"]),
    ("trace_calls", {"symbol": "validate", "depth": 0}, ["depth", "greater than or equal to 1"]),
    ("trace_symbol", {"symbol": "validate"}, ["unknown tool 'trace_symbol'", "trace_calls"]),
]


def test_a_bad_call_is_the_tools_result_in_one_line(served_shop, tmp_path):
    errlog_path = tmp_path / "server_stderr.txt"

    async def body(client):
        await text_of(client, "overview", {})  # indexed before the bad calls
        out = []
        for tool, args, _ in BAD_CALLS:
            result = await client.call_tool(tool, args)
            out.append((result.is_error, [c.text for c in result.content]))
        # The names read for suggestions never hide a name that is there,
        # nor one an edit adds.
        after = [await text_of(client, "trace_calls", {"symbol": "validate"})]
        (served_shop / "extra.py").write_text("def added_later():\n    return validate(1)\n")
        after.append(await text_of(client, "read_source", {"symbol": "added_later"}))
        return out, after

    with open(errlog_path, "w") as errlog:
        answers, after = run_session(served_shop, body, errlog=errlog)
    assert [is_error for is_error, _ in after] == [False, False], after
    assert "def added_later():" in after[1][1]
    for (tool, args, wanted), (is_error, texts) in zip(BAD_CALLS, answers):
        assert is_error and len(texts) == 1, (tool, args, texts)
        assert "\n" not in texts[0] and "Error executing tool" not in texts[0], texts[0]
        for w in wanted:
            assert w in texts[0], (tool, args, texts[0])
    logged = errlog_path.read_text().splitlines()
    assert "Traceback" not in "\n".join(logged)
    assert len([line for line in logged if line.startswith("vexlin mcp: ")]) == len(BAD_CALLS)


def test_read_source_pages_by_offset_and_answers_once(served_shop):
    body_lines = "".join(f"    total += {i}\n" for i in range(300))
    (served_shop / "long.py").write_text(f"def long_one():\n    total = 0\n{body_lines}"
                                         f"    return total\n")

    async def body(client):
        first = await client.call_tool("read_source", {"symbol": "long_one", "max_bytes": 2000,
                                                       "context": 0})
        text = first.content[0].text
        nxt = int(text.rsplit("more: offset=", 1)[1].rstrip("]"))
        second = await client.call_tool("read_source", {"symbol": "long_one", "context": 0,
                                                        "max_bytes": 2000, "offset": nxt})
        return first, nxt, second

    first, nxt, second = run_session(served_shop, body)
    for result in (first, second):
        # The answer once, as text: no structured copy of it.
        assert len(result.content) == 1 and result.structured_content is None
    first_text, second_text = first.content[0].text, second.content[0].text
    assert first_text.split("\n")[1] == "1: def long_one():"
    # The second page starts where the first said it would.
    assert second_text.split("\n")[1].startswith(f"{nxt + 1}: ")
    assert f"[{nxt + 1}-" in second_text and "of 303" in second_text


def test_an_edit_that_keeps_the_size_and_the_second_is_seen(served_shop):
    root = served_shop
    same = root / "same.py"
    same.write_text("def same_aaa():\n    return 1\n")

    async def body(client):
        before = await text_of(client, "find_symbol", {"query": "same_"})
        st = os.stat(same)
        same.write_text("def same_bbb():\n    return 1\n")
        # Within the second of the last look: the stamp is the recorded one.
        os.utime(same, ns=(st.st_atime_ns, st.st_mtime_ns))
        after = await text_of(client, "find_symbol", {"query": "same_"})
        changes = await text_of(client, "changes", {})
        return before[1], after[1], changes[1]

    before, after, changes = run_session(root, body)
    assert "same_aaa" in before
    assert "same_bbb" in after and "same_aaa" not in after, after
    assert "modified same.py" in changes


def test_beyond_the_systems_watch_limit_answers_stay_fresh_and_the_log_says_why(served_shop,
                                                                               tmp_path):
    import shlex

    limited = few_watches(1)  # the shop has two directories
    if limited is None:
        pytest.skip("no user namespaces here")
    root = served_shop
    log = tmp_path / "server.log"
    prefix = [*limited, "sh", "-c", f'exec "$0" "$@" 2>>{shlex.quote(str(log))}']

    async def body(client):
        out = [await text_of(client, "find_symbol", {"query": "validate"})]
        (root / "web/util.js").write_text("function greet_again() {\n  return 1;\n}\n")
        out.append(await text_of(client, "find_symbol", {"query": "greet"}))
        (root / "models.py").write_text(SHOP["models.py"] + "\n\ndef refund(order):\n"
                                        "    return validate(order)\n")
        out.append(await text_of(client, "find_symbol", {"query": "refund"}))
        return out

    first, js, py = run_session(root, body, prefix)
    assert "validate" in first[1]
    assert "greet_again" in js[1] and "util.js::greet  " not in js[1], js
    assert "refund" in py[1]
    lines = log.read_text().splitlines()
    assert len(lines) == 1 and "max_user_watches" in lines[0], lines


def test_edits_before_the_start_moves_in_and_the_overview_are_seen(served_shop, tmp_path):
    root = served_shop
    outside = tmp_path / "outside"
    for rel, text in {"moved.py": "def moved_in_file():\n    return 1\n",
                      "pkg/a.py": "def in_folder_a():\n    return 1\n",
                      "pkg/deep/b.py": "def in_folder_b():\n    return 2\n"}.items():
        (outside / rel).parent.mkdir(parents=True, exist_ok=True)
        (outside / rel).write_text(text)
    vexlin("index", str(root))
    # Made while no server runs: the first call must see it.
    (root / "models.py").write_text(SHOP["models.py"] + "\n\ndef refund(order):\n"
                                    "    return validate(order)\n")
    steps = [
        # (what is done to the tree, the call, text the answer holds, text it must not)
        (None, "find_symbol", {"query": "refund"}, "models.py::refund", None),
        (None, "overview", {}, "files: Python 2, JavaScript 1", "TypeScript"),
        (lambda: (root / "web/extra.ts").write_text("export function typed(): number {\n"
                                                    "  return 1;\n}\n"),
         "overview", {}, "TypeScript 1", None),
        (lambda: (outside / "moved.py").rename(root / "moved.py"),
         "find_symbol", {"query": "moved_in"}, "moved.py::moved_in_file", None),
        (lambda: (outside / "pkg").rename(root / "pkg"),
         "find_symbol", {"query": "in_folder"}, "pkg/deep/b.py::in_folder_b", None),
        # Inside the folder that arrived whole.
        (lambda: (root / "pkg/deep/b.py").write_text("def in_folder_edited():\n    return 3\n"),
         "find_symbol", {"query": "in_folder"}, "pkg/deep/b.py::in_folder_edited",
         "in_folder_b"),
    ]

    async def body(client):
        out = []
        for act, tool, args, _, _ in steps:
            if act is not None:
                act()
            out.append(await text_of(client, tool, args))
        return out

    for i, ((_, _, _, held, absent), (is_error, text)) in enumerate(
            zip(steps, run_session(root, body))):
        assert not is_error and held in text, (i, text)
        assert absent is None or absent not in text, (i, text)


def _pages(client, tool, args, max_bytes, limit):
    """Every page of one answer, following the offset each page gives."""
    import re

    async def walk():
        pages, offset = [], 0
        while len(pages) < 500:
            is_error, text = await text_of(client, tool, {**args, "offset": offset,
                                                          "limit": limit,
                                                          "max_bytes": max_bytes})
            assert not is_error, text
            pages.append(text)
            more = re.search(r"; more: offset=(\d+)\]$", text)
            if more is None:
                return pages
            assert int(more.group(1)) > offset, text
            offset = int(more.group(1))
        raise AssertionError("the pages never end")
    return walk()


def test_following_the_pages_gives_every_item_once_within_the_budget(served_shop):
    import re

    root = served_shop
    names = [f"pg_item_{i:03d}" for i in range(70)]
    # One name far longer than the smaller budgets: cut, but still counted.
    names[33] += "_" + "x" * 1500
    assert len(names[33]) > 1024
    for i, name in enumerate(names):
        (root / f"gen/m{i:03d}.py").parent.mkdir(exist_ok=True)
        (root / f"gen/m{i:03d}.py").write_text(f"def {name}():\n    return {i}\n")
    # Their caller: its callees come with their source, the long one's too.
    body_lines = "".join(f"    {name}()\n" for name in names)
    (root / "gen/caller.py").write_text(
        "".join(f"from gen.m{i:03d} import {names[i]}\n" for i in range(70)) +
        "\n\ndef pg_caller():\n" + body_lines + "    return 0\n")
    budgets = [(512, 1000), (700, 7), (1024, 1000), (4096, 13), (16384, 1000)]
    asks = [
        ("find_symbol", {"query": "pg_item_", "label": "Function"}, re.compile(r"pg_item_\d{3}"),
         names),
        ("trace_calls", {"symbol": "pg_caller", "direction": "callees", "include_source": True},
         re.compile(r"^1 CALLS .*?(pg_item_\d{3})", re.M), None),
    ]

    async def body(client):
        out = {}
        for tool, args, _, _ in asks:
            for max_bytes, limit in budgets:
                out[tool, max_bytes, limit] = await _pages(client, tool, args, max_bytes, limit)
        return out

    got = run_session(root, body)
    for tool, args, item, _ in asks:
        for max_bytes, limit in budgets:
            pages = got[tool, max_bytes, limit]
            seen = []
            for page in pages:
                assert len(page.encode()) <= max_bytes, (tool, max_bytes, page)
                found = item.findall(page)
                assert len(found) <= limit, (tool, max_bytes, limit, page)
                seen += found
            where = (tool, max_bytes, limit)
            assert len(seen) == len(set(seen)), where  # nothing repeated
            assert sorted(seen) == [f"pg_item_{i:03d}" for i in range(70)], where  # nor skipped
            total = re.search(r" of (\d+)", pages[-1]).group(1)
            assert int(total) == 70, where


RANKED = {
    # Callers of one method bound in different ways (through the class's name,
    # through self's class), so their confidences differ; names chosen so that
    # alphabetical order is not the surest first. A receiver of unknown type
    # binds nothing.
    "rank/lib.py": "class Ranked:\n    def target(self):\n        return 1\n\n"
                   "    def aa_same_class(self):\n        return self.target()\n",
    "rank/user.py": "from rank.lib import Ranked\n\n\ndef zz_imported():\n"
                    "    return Ranked.target(None)\n\n\ndef ab_outer():\n"
                    "    return zz_imported()\n",
    "rank/other.py": "def mm_by_name(obj):\n    return obj.target()\n",
    "rank/top.py": "from rank.lib import Ranked\n\n\ndef yy_top():\n"
                   "    return Ranked().aa_same_class()\n",
}


def test_trace_calls_lists_the_surest_calls_first_at_each_depth(served_shop):
    import re

    root = served_shop
    for rel, text in RANKED.items():
        (root / rel).parent.mkdir(exist_ok=True)
        (root / rel).write_text(text)

    async def body(client):
        return await text_of(client, "trace_calls", {"symbol": "Ranked.target", "depth": 2})

    is_error, text = run_session(root, body)
    assert not is_error, text
    steps = [(int(d), float(c)) for d, c in re.findall(r"^(\d+) CALLS (\d\.\d+)", text, re.M)]
    assert {d for d, _ in steps} == {1, 2}, text
    assert len({c for d, c in steps if d == 1}) > 1, text  # the order is not moot
    assert steps == sorted(steps, key=lambda s: (s[0], -s[1])), text


def test_read_source_context_and_each_filter_change_the_answer(served_shop):
    root = served_shop
    app = SHOP["app.py"].split("\n")
    start = app.index("def helper():") + 1  # 1-based line of the def

    def lines(first, last):
        return "\n".join(f"{n}: {app[n - 1]}" for n in range(first, last + 1))

    rows = [
        # (tool, arguments, text the answer holds, text it must not)
        ("read_source", {"symbol": "app.py::helper", "context": 0},
         lines(start, start + 1), f"{start - 1}: "),
        ("read_source", {"symbol": "app.py::helper", "context": 2},
         lines(start - 2, start + 3), f"{start - 3}: "),
        ("read_source", {"symbol": "app.py::main", "context": 50},
         lines(1, len(app) - 1), f"{len(app) + 1}: "),
        ("find_symbol", {"query": "o", "label": "Class"}, "models.py::Order  ", "Order.save"),
        ("find_symbol", {"query": "o", "label": "Method"}, "models.py::Order.load", "::Order  "),
        ("find_symbol", {"query": "o", "limit": 1}, "[1-1 of ", "[1-2"),
        ("trace_calls", {"symbol": "app.py::helper", "direction": "callers"},
         "app.py::main", "format_total"),
        ("trace_calls", {"symbol": "app.py::helper", "direction": "callees"},
         "app.py::format_total", "::main"),
        ("trace_calls", {"symbol": "app.py::main", "direction": "callees", "depth": 2},
         "2 CALLS", None),
        ("trace_calls", {"symbol": "app.py::main", "direction": "callees", "depth": 1},
         "1 CALLS", "2 CALLS"),
        ("trace_calls", {"symbol": "app.py::helper", "direction": "callees",
                         "include_source": True}, "return str(n)", None),
        ("trace_calls", {"symbol": "app.py::helper", "direction": "callees"},
         "format_total", "return str(n)"),
        ("call_path", {"source": "app.py::main", "target": "app.py::format_total",
                       "max_depth": 1}, "no path within 1 edges", None),
        ("call_path", {"source": "app.py::main", "target": "app.py::format_total",
                       "max_depth": 2}, "app.py::helper", "no path"),
    ]

    async def body(client):
        return [await text_of(client, tool, args) for tool, args, _, _ in rows]

    for (tool, args, held, absent), (is_error, text) in zip(rows, run_session(root, body)):
        assert not is_error and held in text, (tool, args, text)
        assert absent is None or absent not in text, (tool, args, text)
