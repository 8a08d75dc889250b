"""The viewer's server over HTTP: who may ask, what it answers, and that it
only reads. The caller lists are held against Python's ast."""

import http.client
import json
import signal
import socket
import subprocess
import urllib.parse

import pytest

from index_files import remove_index
from view_support import VEXLIN, Viewer, callers_by_ast, vexlin, write_repo


def request(url, path, *, method="GET", headers=None, body=None, host=None):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        # skip_host: the tests set Host themselves, to forge it.
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host if host is not None else parts.netloc)
        for k, v in (headers or {}).items():
            conn.putheader(k, v)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        conn.close()


def get_json(url, path):
    status, _, body = request(url, path)
    assert status == 200, body
    return json.loads(body)


def test_prints_a_loopback_address_on_a_free_port(viewer):
    parts = urllib.parse.urlsplit(viewer.url)
    assert parts.scheme == "http" and parts.hostname == "127.0.0.1" and parts.port > 0


def test_foreign_host_or_origin_is_refused(viewer):
    port = urllib.parse.urlsplit(viewer.url).port
    own = f"127.0.0.1:{port}"
    cases = [
        # (Host, Origin, status)
        (own, None, 200),
        (f"localhost:{port}", None, 200),
        (own, f"http://127.0.0.1:{port}", 200),
        (own, f"http://localhost:{port}", 200),
        ("evil.example", None, 403),                       # DNS rebinding
        (f"evil.example:{port}", None, 403),
        (f"127.0.0.1:{port + 1}", None, 403),
        ("", None, 403),
        (own, "http://evil.example", 403),                 # cross-origin fetch
        (own, f"http://evil.example:{port}", 403),
        (own, f"https://127.0.0.1:{port}", 403),
        (own, "null", 403),                                # sandboxed frame, file: page
    ]
    # What a browser that sends fetch metadata says of the asking page.
    cases += [(own, None, 200, "same-origin"), (own, None, 200, "none"),
              (own, None, 403, "same-site"), (own, None, 403, "cross-site")]
    for host, origin, want, *site in cases:
        headers = {"Origin": origin} if origin is not None else {}
        if site:
            headers["Sec-Fetch-Site"] = site[0]
        for path in ("/api/search?q=checkout", "/", "/static/app.js"):
            status, got_headers, _ = request(viewer.url, path, host=host, headers=headers)
            assert status == want, (host, origin, path, status)
            assert not any(k.lower().startswith("access-control-") for k in got_headers)
    # A cross-origin export post is refused too, before its body is read.
    status, _, _ = request(viewer.url, "/api/export?format=mermaid", method="POST",
                           headers={"Origin": "http://evil.example",
                                    "Content-Type": "application/json"},
                           body=b'{"nodes": [], "edges": []}')
    assert status == 403


def test_neighbourhood_matches_the_source(viewer, shop):
    by_ast = callers_by_ast(shop)
    for name in ("checkout", "total", "price", "tax"):
        found = get_json(viewer.url, f"/api/search?q={name}")
        qn = next(n["qualified_name"] for n in found
                  if n["name"] == name and n["label"] == "Function")
        hood = get_json(viewer.url, f"/api/neighbourhood?qn={urllib.parse.quote(qn)}")
        assert hood["centre"]["qualified_name"] == qn
        assert {n["name"] for n in hood["callers"]} == by_ast.get(name, set()), name
        callees = {n["name"] for n in hood["callees"]}
        wanted = {callee for callee, callers in by_ast.items()
                  if name in callers and callee in ("checkout", "total", "price", "tax")}
        assert wanted <= callees, name
        for e in hood["edges"]:
            assert e["type"] == "CALLS"
            assert qn in (e["source"], e["target"])


def test_other_edge_types_on_demand(viewer):
    def qn_of(name, label):
        return next(n["qualified_name"] for n in get_json(viewer.url, f"/api/search?q={name}")
                    if n["name"] == name and n["label"] == label)

    checkout = urllib.parse.quote(qn_of("checkout", "Function"))
    cart = urllib.parse.quote(qn_of("cart.py", "File"))
    cases = [
        # (symbol, types asked for, edge types wanted in the answer)
        (checkout, "", {"CALLS"}),
        (checkout, "SIMILAR_TO", {"CALLS", "SIMILAR_TO"}),
        (checkout, "TESTS_FILE", {"CALLS"}),
        (cart, "TESTS_FILE", {"TESTS_FILE"}),
        (cart, "", set()),
        (cart, "CONTAINS_FILE,NOT_A_TYPE", set()),  # only the offered extras are taken
    ]
    for qn, types, want in cases:
        hood = get_json(viewer.url, f"/api/neighbourhood?qn={qn}&types={types}")
        assert {e["type"] for e in hood["edges"]} == want, (qn, types)
    hood = get_json(viewer.url, f"/api/neighbourhood?qn={cart}&types=TESTS_FILE")
    assert [n["name"] for n in hood["callers"]] == ["test_cart.py"] and not hood["callees"]


def test_source_and_overview(viewer, shop):
    qn = next(n["qualified_name"] for n in get_json(viewer.url, "/api/search?q=checkout")
              if n["name"] == "checkout")
    node = get_json(viewer.url, f"/api/neighbourhood?qn={urllib.parse.quote(qn)}")["centre"]
    snippet = get_json(viewer.url, f"/api/source?qn={urllib.parse.quote(qn)}"
                                   f"&file={urllib.parse.quote(node['file_path'])}")
    lines = (shop / "cart.py").read_text().splitlines()
    assert snippet["content"].splitlines() == lines[node["line_start"] - 1:node["line_end"]]
    ov = get_json(viewer.url, "/api/overview")
    for key in ("packages", "entry_points", "hotspots", "routes"):
        assert isinstance(ov[key], list), key
    assert ov["nodes_by_label"]["Function"] == 7


def test_bad_requests_and_writes(viewer):
    cases = [
        ("GET", "/static/../server.py", None, 404),
        ("GET", "/static/%2e%2e/server.py", None, 404),
        ("GET", "/api/neighbourhood", None, 400),
        ("GET", "/api/neighbourhood?qn=nowhere::x.py::nothing", None, 404),
        ("GET", "/api/search?q=a&limit=many", None, 400),
        ("POST", "/api/search?q=a", b"{}", 405),
        ("PUT", "/api/search", b"{}", 405),
        ("DELETE", "/", None, 405),
        ("POST", "/api/export?format=svg", b"not json", 400),
        ("POST", "/api/export?format=svg", b'{"nodes": [{"name": 1}], "edges": []}', 400),
        ("POST", "/api/export?format=png", b'{"nodes": [], "edges": []}', 400),
    ]
    for method, path, body, want in cases:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        status, _, _ = request(viewer.url, path, method=method, headers=headers, body=body)
        assert status in (want if isinstance(want, tuple) else (want,)), (method, path, status)


def test_export_renders_what_the_page_sends(viewer):
    doc = {"nodes": [{"qualified_name": "p::a.py::f", "name": "f", "label": "Function"},
                     {"qualified_name": "p::a.py::g<T>", "name": "g<T>", "label": "Function"}],
           "edges": [{"source": "p::a.py::f", "target": "p::a.py::g<T>", "type": "CALLS",
                      "confidence": 0.5},
                     {"source": "p::a.py::f", "target": "elsewhere", "type": "CALLS",
                      "confidence": 1.0}]}
    body = json.dumps(doc).encode()
    headers = {"Content-Type": "application/json"}
    status, h, text = request(viewer.url, "/api/export?format=mermaid", method="POST",
                              headers=headers, body=body)
    assert status == 200 and h["Content-Type"].startswith("text/plain")
    mermaid = text.decode()
    assert mermaid.startswith("flowchart LR") and "g#lt;T#gt;" in mermaid
    # The edge to a node the page does not show is left out; the guess is dashed.
    assert mermaid.count("-.->") == 1 and "-->" not in mermaid
    status, h, text = request(viewer.url, "/api/export?format=svg", method="POST",
                              headers=headers, body=body)
    assert status == 200 and h["Content-Type"].startswith("image/svg+xml")
    assert b"<svg" in text and b"g&lt;T&gt;" in text


def test_port_option(shop):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        taken = s.getsockname()[1]
        s.listen()
        done = vexlin("view", str(shop), "--port", str(taken), check=False)
        assert done.returncode == 1 and "cannot listen" in done.stderr
    v = Viewer(shop, "--port", str(taken))
    try:
        assert v.url == f"http://127.0.0.1:{taken}/"
        status, _, _ = request(v.url, "/api/meta")
        assert status == 200
    finally:
        v.close()


@pytest.mark.parametrize("args", [["--port", "70000"], ["--db", "/nonexistent/x.db"]])
def test_refuses_to_start(shop, args):
    done = vexlin("view", str(shop), *args, check=False)
    assert done.returncode == 1 and done.stderr.startswith("vexlin: error:")


def test_overview_follows_a_new_index(tmp_path):
    """The overview is kept between requests; a new index run must show."""
    root = tmp_path / "grows"
    write_repo(root)
    db = json.loads(vexlin("index", str(root), "--json").stdout)["db_path"]
    v = Viewer(root)
    try:
        assert get_json(v.url, "/api/overview")["nodes_by_label"]["Function"] == 7
        (root / "extra.py").write_text("def added():\n    return 1\n")
        vexlin("index", str(root))
        assert get_json(v.url, "/api/overview")["nodes_by_label"]["Function"] == 8
        found = get_json(v.url, "/api/search?q=added")
        assert [n["name"] for n in found if n["label"] == "Function"] == ["added"]
    finally:
        v.close()
        remove_index(db)


def test_ctrl_c_stops_the_server(shop):
    # A shell that starts a job in the background ignores SIGINT for it;
    # a terminal's Ctrl-C reaches a process with the default handler.
    proc = subprocess.Popen([VEXLIN, "view", str(shop)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        url = proc.stdout.readline().strip()
        assert request(url, "/api/meta")[0] == 200
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=10) == 0
        assert "Traceback" not in proc.stderr.read()
        with pytest.raises(OSError):
            request(url, "/api/meta")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()


def test_export_refuses_other_content_and_oversized_bodies_at_once(viewer):
    body = json.dumps({"nodes": [], "edges": []}).encode()
    parts = urllib.parse.urlsplit(viewer.url)
    for content_type, want in [("text/plain", 415), ("application/x-www-form-urlencoded", 415),
                               ("application/json", 200)]:
        # One connection: what the refused request sent must not be taken for
        # the next request on it.
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
        try:
            conn.request("POST", "/api/export?format=mermaid", body=body,
                         headers={"Content-Type": content_type})
            r = conn.getresponse()
            r.read()
            assert r.status == want, (content_type, r.status)
            conn.request("GET", "/api/meta")
            r = conn.getresponse()
            assert r.status == 200 and json.loads(r.read())["project"], content_type
        finally:
            conn.close()
    # Far over the limit, and never sent: the answer comes without waiting for it.
    with socket.create_connection((parts.hostname, parts.port), timeout=10) as s:
        s.sendall(f"POST /api/export?format=svg HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                  f"Content-Type: application/json\r\nContent-Length: {1 << 30}\r\n\r\n".encode())
        head = s.recv(4096).decode()
    assert head.startswith("HTTP/1.1 413 "), head
