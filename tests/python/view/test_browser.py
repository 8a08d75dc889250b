"""The viewer page in a real browser: Debian's chromium, driven by
Playwright for Python (never a downloaded browser)."""

import http.server
import re
import shutil
import threading

import pytest
from playwright.sync_api import expect, sync_playwright

CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run"]


@pytest.fixture(scope="module")
def browser():
    chromium = shutil.which("chromium")
    assert chromium, "the viewer tests need Debian's chromium (scripts/setup installs it)"
    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=chromium, args=CHROMIUM_ARGS)
        yield b
        b.close()


@pytest.fixture(scope="module")
def foreign_site():
    """Another origin on this machine: a blank page served from elsewhere."""
    class Blank(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802
            body = b"<!doctype html><title>elsewhere</title><p>elsewhere</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Blank)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    server.server_close()


@pytest.fixture
def page(browser, viewer, foreign_site):
    context = browser.new_context(viewport={"width": 1400, "height": 900}, accept_downloads=True)
    # Nothing but the viewer itself may be asked: the page works offline.
    foreign = []
    local = "|".join(re.escape(u) for u in (viewer.url, foreign_site))
    context.route(re.compile(r"^(?!" + local + ").*"),
                  lambda route: (foreign.append(route.request.url), route.abort()))
    pg = context.new_page()
    errors = []
    pg.on("pageerror", lambda e: errors.append(str(e)))
    yield pg
    context.close()
    assert not errors, errors
    assert not foreign, foreign


def idle(page):
    expect(page.locator("body")).to_have_attribute("data-busy", "0")


def graph_names(page):
    return set(page.evaluate("state.cy.nodes().map(n => n.data('name'))"))


def click_node(page, name):
    """Clicks a drawn node where cytoscape put it on the screen."""
    box = page.locator("#graph").bounding_box()
    pos = page.evaluate(
        "name => { const n = state.cy.nodes().filter(n => n.data('name') === name)[0];"
        " return n.renderedPosition(); }", name)
    page.mouse.click(box["x"] + pos["x"], box["y"] + pos["y"])


def test_search_open_expand_read_export(page, viewer, tmp_path):
    page.goto(viewer.url)
    idle(page)
    # The overview comes first.
    expect(page.locator("#ov-hotspots")).to_be_visible()
    expect(page.locator("#ov-entry-points")).to_be_visible()
    expect(page.locator("#side")).to_be_hidden()
    # A hotspot opens its symbol: checkout has the most callers.
    hot = page.locator("#ov-hotspots a").first
    expect(hot).to_have_text("checkout")
    hot.click()
    expect(page.locator("#side-name")).to_have_text(hot.get_attribute("title"))
    idle(page)

    # Results arrive as the user types.
    page.locator("#search").press_sequentially("total", delay=30)
    result = page.locator("#results li[data-qn]", has_text="total").first
    expect(result).to_be_visible()
    result.click()
    idle(page)

    # The symbol opens: its caller on the left, its callee on the right.
    expect(page.locator("#overview")).to_be_hidden()
    expect(page.locator("#side-name")).to_contain_text("pricing.py::total")
    expect(page.locator("#side-where")).to_contain_text("pricing.py:1")
    assert graph_names(page) == {"total", "checkout", "price"}
    xs = page.evaluate("Object.fromEntries(state.cy.nodes().map(n => [n.data('name'),"
                       " n.position('x')]))")
    assert xs["checkout"] < xs["total"] < xs["price"]

    # Expanding the caller brings its own callers and callees.
    click_node(page, "checkout")
    idle(page)
    assert {"quick_buy", "main", "test_checkout", "tax"} <= graph_names(page)
    expect(page.locator("#side-name")).to_contain_text("cart.py::checkout")
    expect(page.locator("#side-where")).to_contain_text("cart.py:4")

    # The snippet is the function's source, highlighted.
    code = page.locator("#source code")
    expect(code).to_contain_text("amount = total(items)")
    expect(code.locator(".kw", has_text="def")).to_have_count(1)
    expect(code.locator(".com")).to_contain_text("a comment the highlighter must mark")

    # Calls carry their confidence; other edge types come on demand, in
    # colours of their own.
    edges_js = ("state.cy.edges().map(e => [e.data('type'), e.data('confidence'),"
                " e.style('line-color')])")
    edges = page.evaluate(edges_js)
    assert edges and all(t == "CALLS" and c is not None for t, c, _ in edges)
    before = graph_names(page)
    page.locator("#type-SIMILAR_TO").check()
    page.wait_for_function("() => state.cy.edges().some(e => e.data('type') === 'SIMILAR_TO')")
    idle(page)
    colours = {}
    for t, _, colour in page.evaluate(edges_js):
        colours.setdefault(t, set()).add(colour)
    assert set(colours) == {"CALLS", "SIMILAR_TO"}
    assert len(colours["CALLS"]) == 1 and colours["CALLS"].isdisjoint(colours["SIMILAR_TO"])
    assert graph_names(page) >= before  # the graph grew, it did not start again
    page.locator("#type-SIMILAR_TO").uncheck()
    idle(page)
    assert {t for t, _, _ in page.evaluate(edges_js)} == {"CALLS"}
    assert graph_names(page) == before

    # Export: the SVG holds every drawn symbol.
    with page.expect_download() as dl:
        page.locator("#export-svg").click()
    svg = dl.value.path().read_text()
    assert svg.lstrip().startswith("<?xml") and "<svg" in svg
    for name in graph_names(page):
        assert f">{name}<" in svg, name
    with page.expect_download():
        page.locator("#export-mermaid").click()
    mermaid = page.locator("#mermaid-text").input_value()
    assert mermaid.startswith("flowchart LR") and "quick_buy" in mermaid
    page.keyboard.press("Escape")

    shot = tmp_path / "vexlin-view.png"
    page.screenshot(path=str(shot))
    assert shot.stat().st_size > 10_000
    print(f"screenshot: {shot}")


def test_a_foreign_page_cannot_read_the_graph(page, viewer, foreign_site):
    """A page of another origin makes the browser ask the viewer. A fetch
    that could read the answer fails; one that cannot (no-cors, what an
    image or a script tag makes) is still answered 403, seen on the wire."""
    page.goto(foreign_site)
    target = viewer.url + "api/search?q=total"
    outcome = page.evaluate(
        "async url => { try { const r = await fetch(url);"
        " return 'read ' + (await r.text()); } catch (e) { return 'blocked'; } }", target)
    assert outcome == "blocked"
    with page.expect_response(target) as answer:
        page.evaluate("async url => { await fetch(url, {mode: 'no-cors'}); }", target)
    assert answer.value.status == 403
    # The viewer's own page, opened the same way a user does, still works.
    page.goto(viewer.url)
    idle(page)
    expect(page.locator("#ov-hotspots")).to_be_visible()
