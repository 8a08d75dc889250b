"""The viewer and possible calls (a method called on a receiver whose type
nothing tells): its server lists them apart from the callers it draws, and
the page names them in the side panel, never as drawn calls."""

import json
import shutil
import textwrap
import urllib.parse
import uuid

import pytest
from playwright.sync_api import expect, sync_playwright

from index_files import remove_index
from test_browser import CHROMIUM_ARGS
from test_server import get_json
from view_support import Viewer, vexlin

FILES = {
    "lib.py": """\
        class Writer:
            def flush(self):
                pass

        class Stream:
            def flush(self):
                pass
        """,
    "use.py": """\
        from lib import Writer

        def go(w):
            w.flush()

        def typed(w: Writer):
            w.flush()
        """,
}


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    root = tmp_path_factory.mktemp("view") / f"possible_{uuid.uuid4().hex[:10]}"
    for rel, text in FILES.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(textwrap.dedent(text))
    db = json.loads(vexlin("index", str(root), "--json").stdout)["db_path"]
    v = Viewer(root)
    yield root, v
    v.close()
    remove_index(db)


def test_possible_callers_are_listed_apart_not_drawn(served):
    root, viewer = served
    p = root.name
    hood = get_json(viewer.url, "/api/neighbourhood?qn=" + urllib.parse.quote(
        f"{p}::lib.py::Writer.flush"))
    assert [n["qualified_name"] for n in hood["callers"]] == [f"{p}::use.py::typed"]
    assert [(n["qualified_name"], n["candidates"]) for n in hood["possible_callers"]] == [
        (f"{p}::use.py::go", 2)]
    assert all(e["source"] != f"{p}::use.py::go" for e in hood["edges"]), hood["edges"]
    hood = get_json(viewer.url, "/api/neighbourhood?qn=" + urllib.parse.quote(
        f"{p}::use.py::go"))
    assert hood["callees"] == []
    assert sorted(n["qualified_name"] for n in hood["possible_callees"]) == [
        f"{p}::lib.py::Stream.flush", f"{p}::lib.py::Writer.flush"]

    chromium = shutil.which("chromium")
    assert chromium, "the viewer tests need Debian's chromium (scripts/setup installs it)"
    with sync_playwright() as pw:
        browser = pw.chromium.launch(executable_path=chromium, args=CHROMIUM_ARGS)
        try:
            page = browser.new_page()
            page.goto(viewer.url)
            expect(page.locator("body")).to_have_attribute("data-busy", "0")
            page.locator("#search").press_sequentially("flush", delay=30)
            page.locator(f'#results li[data-qn="{p}::lib.py::Writer.flush"]').click()
            expect(page.locator("body")).to_have_attribute("data-busy", "0")
            expect(page.locator("#side-fan")).to_have_text(
                "1 caller, 0 callees; possible callers: use.py::go (1 of 2)")
            drawn = set(page.evaluate("state.cy.nodes().map(n => n.data('name'))"))
            assert "go" not in drawn, drawn
        finally:
            browser.close()
