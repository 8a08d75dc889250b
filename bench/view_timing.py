"""Times the viewer on an indexed repository, the way a user meets it.

    .venv/bin/python bench/view_timing.py REPO [--samples N]

Starts `vexlin view REPO` (timing it until the address is printed), then:
  - server: the latency of /api/neighbourhood (what one expansion asks)
    for N symbols taken from the overview's hotspots and a search, and of
    /api/search for a few prefixes (what each keystroke asks);
  - page: in Debian's headless chromium (Playwright), the time from
    navigation until the page is idle, for the overview and for a symbol
    opened by its address, and the time from a click on a node until its
    expansion and source are painted; each both as Playwright's wall clock
    (which adds its own round trips) and as the page's performance.now().
Prints one line per figure (median, 95th percentile, max, in ms).
"""

from __future__ import annotations

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import time
import urllib.parse
import urllib.request

VEXLIN = str(pathlib.Path(sys.executable).parent / "vexlin")
ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run"]


def get(url: str):
    t = time.perf_counter()
    with urllib.request.urlopen(url, timeout=60) as r:
        body = r.read()
    return (time.perf_counter() - t) * 1000, json.loads(body)


def summary(name: str, ms: list[float]) -> None:
    ms = sorted(ms)
    p95 = ms[min(len(ms) - 1, int(round(0.95 * (len(ms) - 1))))]
    print(f"{name}: n={len(ms)} median {statistics.median(ms):.1f} ms, p95 {p95:.1f} ms, "
          f"max {ms[-1]:.1f} ms")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("repo")
    ap.add_argument("--samples", type=int, default=50)
    args = ap.parse_args()
    t = time.perf_counter()
    proc = subprocess.Popen([VEXLIN, "view", args.repo], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    base = proc.stdout.readline().strip()
    print(f"vexlin view: start to address printed (overview computed): "
          f"{(time.perf_counter() - t) * 1000:.0f} ms")
    try:
        ov_ms, ov = get(base + "api/overview")
        print(f"overview (server, first request): {ov_ms:.1f} ms")
        names = [h["qualified_name"] for h in ov["hotspots"]]
        for prefix in ("get", "handle", "test", "run", "make", "load", "Service"):
            _, found = get(base + "api/search?limit=30&q=" + prefix)
            names += [n["qualified_name"] for n in found if n["label"] in ("Function", "Method")]
        names = list(dict.fromkeys(names))[: args.samples]
        hood_ms, sizes = [], []
        for qn in names:
            ms, hood = get(base + "api/neighbourhood?qn=" + urllib.parse.quote(qn))
            hood_ms.append(ms)
            sizes.append(len(hood["callers"]) + len(hood["callees"]))
        summary(f"neighbourhood (server; {len(names)} symbols, {min(sizes)}-{max(sizes)} "
                f"neighbours)", hood_ms)
        search_ms = [get(base + "api/search?limit=30&q=" + q)[0]
                     for q in ("g", "ge", "get", "get_", "ha", "han", "hand", "se", "ser")]
        summary("search as you type (server)", search_ms)
        browser(base, names)
    finally:
        proc.terminate()
        proc.wait()


def browser(base: str, names: list[str]) -> None:
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=shutil.which("chromium"), args=ARGS)
        page = b.new_page(viewport={"width": 1400, "height": 900})
        loads, opens, clicks = [], [], []
        in_page = {"overview": [], "symbol": [], "expand": []}
        ready = "body[data-busy='0'][data-ready-ms]"
        for qn in names[:10]:
            # Each load is a fresh navigation, as from another tab's address bar.
            page.goto("about:blank")
            t = time.perf_counter()
            page.goto(base)
            page.wait_for_selector(ready + " #ov-hotspots")
            loads.append((time.perf_counter() - t) * 1000)
            in_page["overview"].append(float(page.evaluate("document.body.dataset.readyMs")))
            page.goto("about:blank")
            t = time.perf_counter()
            page.goto(base + "#symbol=" + urllib.parse.quote(qn))
            page.wait_for_selector(ready)
            opens.append((time.perf_counter() - t) * 1000)
            in_page["symbol"].append(float(page.evaluate("document.body.dataset.readyMs")))
            others = page.evaluate("state.cy.nodes().filter(n => !n.hasClass('centre'))"
                                   ".map(n => n.id()).slice(0, 3)")
            for other in others:
                t = time.perf_counter()
                page.evaluate("id => { document.body.dataset.busy = '1';"
                              " state.cy.getElementById(id).emit('tap'); }", other)
                page.wait_for_selector("body[data-busy='0']")
                clicks.append((time.perf_counter() - t) * 1000)
                in_page["expand"].append(float(page.evaluate("document.body.dataset.expandMs")))
        summary("page, wall clock seen by Playwright: overview load to idle", loads)
        summary("page, wall clock seen by Playwright: symbol address load to idle", opens)
        summary("page, wall clock seen by Playwright: click to expansion drawn", clicks)
        summary("page, in the page: navigation to overview drawn", in_page["overview"])
        summary("page, in the page: navigation to symbol, graph and source drawn",
                in_page["symbol"])
        summary("page, in the page: click to expansion and source painted", in_page["expand"])
        b.close()


if __name__ == "__main__":
    main()
