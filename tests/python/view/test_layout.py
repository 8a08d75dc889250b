"""The viewer's layout in Debian's chromium: the overview stays within the
window at common widths, a symbol with many callers stays readable, and
the source panel shows its lines whole. Screenshots of both go to doc/
when VEXLIN_DOC_SHOTS names that folder."""

import json
import os
import pathlib
import shutil

import pytest
from playwright.sync_api import expect, sync_playwright

from index_files import remove_index
from view_support import Viewer, vexlin

CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run"]
CALLERS = 41


def crowd_sources() -> dict[str, str]:
    files = {"core/hub.py": "def resolve_request_handler(request):\n"
                            "    # the hub: many callers, one long line of source to show whole"
                            + " " * 40 + "# end\n    return request\n"}
    for i in range(CALLERS):
        rel = f"callers/caller_module_{i // 6}.py"
        files[rel] = files.get(rel, "from core.hub import resolve_request_handler\n") + (
            f"\n\ndef handle_incoming_request_{i:02d}(request):\n"
            f"    return resolve_request_handler(request)\n")
    # Enough packages, entry points and routes for a long overview.
    for p in range(40):
        files[f"pkg_{p:02d}/views.py"] = (
            "from fastapi import FastAPI\napp = FastAPI()\n\n\n"
            f"@app.get('/section_{p:02d}/items/')\ndef list_items_{p:02d}():\n    return []\n"
            f"\n\ndef main():\n    return list_items_{p:02d}()\n")
    return files


@pytest.fixture(scope="module")
def crowd(tmp_path_factory):
    root = tmp_path_factory.mktemp("layout") / "crowd"
    for rel, text in crowd_sources().items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_text(text)
    db = json.loads(vexlin("index", str(root), "--json").stdout)["db_path"]
    viewer = Viewer(root)
    yield viewer
    viewer.close()
    remove_index(db)


@pytest.fixture(scope="module")
def browser():
    chromium = shutil.which("chromium")
    assert chromium, "the viewer tests need Debian's chromium (scripts/setup installs it)"
    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=chromium, args=CHROMIUM_ARGS)
        yield b
        b.close()


def shot(page, name):
    where = os.environ.get("VEXLIN_DOC_SHOTS")
    if where:
        page.screenshot(path=str(pathlib.Path(where) / name))


def idle(page):
    expect(page.locator("body")).to_have_attribute("data-busy", "0")


@pytest.mark.parametrize("width", [1400, 2200])
def test_the_overview_stays_within_the_window(browser, crowd, width):
    page = browser.new_page(viewport={"width": width, "height": 900})
    try:
        page.goto(crowd.url)
        idle(page)
        expect(page.locator("#ov-routes")).to_be_attached()
        ov = page.evaluate("(() => { const o = document.getElementById('overview');"
                           " return [o.scrollWidth, o.clientWidth]; })()")
        assert ov[0] <= ov[1], ov  # nothing pushed off to the right
        for section in page.locator("#overview section").all():
            box = section.bounding_box()
            assert box and box["x"] >= 0 and box["x"] + box["width"] <= width, box
        if width == 1400:
            shot(page, "viewer-overview.png")
    finally:
        page.close()


def test_many_callers_stay_readable_and_the_source_whole(browser, crowd):
    page = browser.new_page(viewport={"width": 1400, "height": 900})
    try:
        page.goto(crowd.url)
        idle(page)
        page.locator("#search").press_sequentially("resolve_request_handler", delay=10)
        page.locator("#results li[data-qn]", has_text="resolve_request_handler").first.click()
        idle(page)
        n = page.evaluate("state.cy.nodes().length")
        assert n == CALLERS + 1
        # Labels drawn at 12 px before the zoom: at least 10 px on screen.
        zoom = page.evaluate("state.cy.zoom()")
        assert zoom * 12 >= 10, zoom
        # Laid out in columns, the whole neighbourhood is in the window.
        graph = page.locator("#graph").bounding_box()
        inside = page.evaluate("state.cy.nodes().filter(n => { const b = n.renderedBoundingBox("
                               "{includeLabels: true}); return b.x1 >= 0 && b.y1 >= 0 && "
                               f"b.x2 <= {graph['width']} && b.y2 <= {graph['height']}; }}).length")
        assert inside == n, (inside, n)
        # No two labels on top of each other.
        boxes = page.evaluate("state.cy.nodes().map(n => n.renderedBoundingBox("
                              "{includeLabels: true, includeOverlays: false}))")
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                apart = (a["x2"] <= b["x1"] or b["x2"] <= a["x1"] or a["y2"] <= b["y1"]
                         or b["y2"] <= a["y1"])
                assert apart, (a, b)
        # The source panel shows every line of the source, none cut at its edge.
        side = page.locator("#side").bounding_box()
        code = page.locator("#source")
        expect(code).to_contain_text("# end")
        assert page.evaluate("(() => { const s = document.getElementById('source');"
                             " return s.scrollWidth <= s.clientWidth; })()")
        box = code.bounding_box()
        assert box["x"] + box["width"] <= side["x"] + side["width"] + 1
        shot(page, "viewer-neighbourhood.png")
    finally:
        page.close()
