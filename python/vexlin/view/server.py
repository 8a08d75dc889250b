"""The viewer's local web server: one page and a few JSON questions.

The page never holds the whole graph. It asks for one symbol's
neighbourhood at a time (callers on one side, callees on the other) and
for the source of the symbol it shows, so a repository of any size answers
as fast as one neighbourhood walk.

Who may ask. The server binds 127.0.0.1 only, but any web page the user
visits can still make the browser send requests to 127.0.0.1. Two checks
keep the graph to the viewer's own page:
  1. Host must name this server (127.0.0.1:PORT or localhost:PORT). A
     foreign name pointing at 127.0.0.1 (DNS rebinding) fails here.
  2. Origin, when the browser sends one, must be this server's own.
     Cross-origin fetches and form posts carry a foreign Origin.
  3. Sec-Fetch-Site, when the browser sends one, must be "same-origin" or
     "none" (an address typed or bookmarked). A GET in no-cors mode (an
     image, a script tag) carries no Origin, but a browser that sends
     fetch metadata says "cross-site" or "same-site" for it; another port
     on 127.0.0.1 is "same-site", so this check is not redundant.
Anything else gets 403. No CORS headers are ever sent, so even a request
that slipped through could not be read by another origin's script.

Read only: no endpoint writes to the database or the repository. Export
renders the nodes and edges the page already shows into SVG (Graphviz) or
Mermaid text and hands the text back.

Threads: requests run on their own threads (ThreadingHTTPServer), but the
engine holds one store handle per database file per process, so every call
into the engine goes through ViewServer.engine_lock.
"""

from __future__ import annotations

import json
import mimetypes
import os
import sys
import threading
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from importlib import resources
from typing import Any
from urllib.parse import parse_qs, urlsplit

from vexlin import export, queries
from vexlin.project import Json, Project, UserError

# Edge types drawn on demand beside the calls; CALLS is always drawn.
EXTRA_TYPES = ("SIMILAR_TO", "TESTS_FILE", "TESTS", "CO_CHANGED", "HANDLES", "IMPORTS")
# One side of a neighbourhood is cut here; the page says it was cut.
SIDE_LIMIT = 150
# What an export may carry: a picture beyond this is unreadable anyway.
EXPORT_NODE_LIMIT = 2000
MAX_BODY = 4 << 20


def _static_files() -> dict[str, bytes]:
    """Every file the page may load, read once: the static folder holds
    nothing else, so no request path ever reaches the file system."""
    out = {}
    root = resources.files("vexlin.view") / "static"
    for entry in root.iterdir():
        if entry.is_file():
            out[entry.name] = entry.read_bytes()
    return out


class ViewServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, project: Project, port: int = 0):
        self.project = project
        self.engine_lock = threading.Lock()
        self.static = _static_files()
        self._overview: tuple[tuple[int, int], Json] | None = None
        super().__init__(("127.0.0.1", port), ViewRequestHandler)

    @property
    def port(self) -> int:
        return self.server_address[1]

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}/"

    def allowed_hosts(self) -> set[str]:
        return {f"127.0.0.1:{self.port}", f"localhost:{self.port}"}

    def allowed_origins(self) -> set[str]:
        return {f"http://{h}" for h in self.allowed_hosts()}

    # The questions, each answered as a JSON-ready value.

    def search(self, query: str, limit: int) -> list[Json]:
        with self.engine_lock:
            found = queries.search(self.project, query, limit=limit)["results"]
        return [_brief(n) for n in found]

    def neighbourhood(self, qualified_name: str, extra: tuple[str, ...]) -> Json:
        types = ("CALLS", *extra)
        with self.engine_lock:
            callers = queries.neighbourhood(self.project, qualified_name, direction="in",
                                            depth=1, edge_types=types,
                                            max_nodes=SIDE_LIMIT + 1)
            callees = queries.neighbourhood(self.project, qualified_name, direction="out",
                                            depth=1, edge_types=types,
                                            max_nodes=SIDE_LIMIT + 1)
            # Possible calls (a receiver of unknown type): listed apart, not drawn.
            possible = {side: queries.neighbourhood(self.project, qualified_name,
                                                    direction=side, depth=1,
                                                    edge_types=("CALLS",),
                                                    max_nodes=SIDE_LIMIT + 1,
                                                    candidates="only")["steps"][1:]
                        for side in ("in", "out")}
        if not callers["steps"]:
            raise NotFound(f"no symbol named {qualified_name}")
        centre = callers["steps"][0]["node"]
        edges = {}
        for e in callers["edges"] + callees["edges"]:
            edges[(e["source"], e["target"], e["type"])] = {
                "source": e["source"], "target": e["target"], "type": e["type"],
                "confidence": e["confidence"]}
        return {
            "centre": _brief(centre),
            "callers": [_brief(s["node"]) for s in callers["steps"][1:]],
            "callees": [_brief(s["node"]) for s in callees["steps"][1:]],
            "edges": list(edges.values()),
            "truncated": bool(callers["truncated"] or callees["truncated"]),
            "possible_callers": [_possible(s) for s in possible["in"]],
            "possible_callees": [_possible(s) for s in possible["out"]],
        }

    def source(self, qualified_name: str, file_path: str | None) -> Json | None:
        with self.engine_lock:
            return queries.source_of(self.project, {"qualified_name": qualified_name,
                                                    "file_path": file_path}, context=0)

    def overview(self) -> Json:
        """The overview walks the whole graph (seconds on a large one) and
        holds the engine meanwhile, so it is kept until the database file
        changes; `vexlin view` computes it before printing the address."""
        with self.engine_lock:
            st = os.stat(self.project.db)
            key = (st.st_mtime_ns, st.st_size)
            if self._overview is None or self._overview[0] != key:
                self._overview = (key, queries.overview(self.project, hotspots=15))
            return self._overview[1]

    def handle_error(self, request: Any, client_address: Any) -> None:
        # A browser that navigates away mid-answer closes its socket: not
        # an error worth a traceback on the user's terminal.
        exc = sys.exc_info()[1]
        if isinstance(exc, (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)

    def render(self, fmt: str, doc: Json) -> str:
        doc = _checked_export_doc(doc)
        if fmt == "svg":
            return export.to_svg(doc, timeout=60)
        if fmt == "mermaid":
            return export.to_mermaid(doc)
        raise UserError(f"unknown export format {fmt!r}")


class NotFound(Exception):
    pass


def _possible(step: Json) -> Json:
    """A possible caller or callee, and among how many targets its call is."""
    count = (step["via"].get("properties") or {}).get("candidates", "0")
    return {**_brief(step["node"]), "candidates": int(count) if count.isdigit() else 0}


def _brief(node: Json) -> Json:
    """What the page needs of a node: nothing it would have to trust blindly."""
    return {"qualified_name": node["qualified_name"], "name": node["name"],
            "label": node["label"], "file_path": node.get("file_path"),
            "line_start": node.get("line_start"), "line_end": node.get("line_end")}


def _checked_export_doc(doc: Any) -> Json:
    """The export body comes from the page; keep only well-formed fields."""
    if not isinstance(doc, dict):
        raise UserError("export body must be an object")
    nodes, edges = doc.get("nodes"), doc.get("edges")
    if not isinstance(nodes, list) or not isinstance(edges, list):
        raise UserError("export body needs nodes and edges lists")
    if len(nodes) > EXPORT_NODE_LIMIT:
        raise UserError(f"at most {EXPORT_NODE_LIMIT} nodes can be exported")
    out_nodes, names = [], set()
    for n in nodes:
        if not isinstance(n, dict) or not all(isinstance(n.get(k), str)
                                              for k in ("qualified_name", "name", "label")):
            raise UserError("each node needs qualified_name, name and label strings")
        out_nodes.append({k: n[k] for k in ("qualified_name", "name", "label")})
        names.add(n["qualified_name"])
    out_edges = []
    for e in edges:
        if not isinstance(e, dict) or not all(isinstance(e.get(k), str)
                                              for k in ("source", "target", "type")):
            raise UserError("each edge needs source, target and type strings")
        conf = e.get("confidence")
        if conf is not None and not isinstance(conf, (int, float)):
            raise UserError("an edge's confidence is a number or null")
        if e["source"] in names and e["target"] in names:
            out_edges.append({"source": e["source"], "target": e["target"], "type": e["type"],
                              "confidence": None if conf is None else float(conf)})
    return {"nodes": out_nodes, "edges": out_edges}


class ViewRequestHandler(BaseHTTPRequestHandler):
    server: ViewServer
    server_version = "vexlin-view"
    protocol_version = "HTTP/1.1"

    def log_message(self, format: str, *args: Any) -> None:  # noqa: A002 - the base class names it so
        pass  # quiet on success, like the rest of the command line

    def _allowed(self) -> bool:
        host = self.headers.get("Host")
        if host not in self.server.allowed_hosts():
            return False
        origin = self.headers.get("Origin")
        if origin is not None and origin not in self.server.allowed_origins():
            return False
        return self.headers.get("Sec-Fetch-Site", "none") in ("same-origin", "none")

    def _send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy",
                         "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                         "img-src 'self' data: blob:; frame-ancestors 'none'")
        self.end_headers()
        self.wfile.write(body)

    def _json(self, value: Any, status: int = 200) -> None:
        self._send(status, json.dumps(value, ensure_ascii=False).encode(),
                   "application/json; charset=utf-8")

    def _error(self, status: int, message: str) -> None:
        self._json({"error": message}, status)

    def do_GET(self) -> None:  # noqa: N802 - the base class's name
        if not self._allowed():
            return self._error(HTTPStatus.FORBIDDEN, "foreign Host or Origin")
        url = urlsplit(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query).items()}
        try:
            if url.path in ("/", "/index.html"):
                return self._static("index.html")
            if url.path.startswith("/static/"):
                return self._static(url.path[len("/static/"):])
            if url.path == "/api/meta":
                return self._json({"project": self.server.project.name,
                                   "colours": export.EDGE_COLOURS,
                                   "extra_types": list(EXTRA_TYPES)})
            if url.path == "/api/search":
                limit = min(max(int(q.get("limit", "20")), 1), 200)
                return self._json(self.server.search(q.get("q", ""), limit))
            if url.path == "/api/neighbourhood":
                extra = tuple(t for t in q.get("types", "").split(",") if t in EXTRA_TYPES)
                return self._json(self.server.neighbourhood(_required(q, "qn"), extra))
            if url.path == "/api/source":
                return self._json(self.server.source(_required(q, "qn"), q.get("file")))
            if url.path == "/api/overview":
                return self._json(self.server.overview())
        except (UserError, ValueError) as e:
            return self._error(HTTPStatus.BAD_REQUEST, str(e))
        except NotFound as e:
            return self._error(HTTPStatus.NOT_FOUND, str(e))
        except RuntimeError as e:  # the engine's own errors: store, IO, busy
            return self._error(HTTPStatus.INTERNAL_SERVER_ERROR, str(e))
        return self._error(HTTPStatus.NOT_FOUND, "no such page")

    def do_POST(self) -> None:  # noqa: N802
        if not self._allowed():
            return self._error(HTTPStatus.FORBIDDEN, "foreign Host or Origin")
        url = urlsplit(self.path)
        if url.path != "/api/export":
            return self._error(HTTPStatus.METHOD_NOT_ALLOWED, "read only")
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY or self.headers.get_content_type() != "application/json":
            # Refused unread: what follows on the connection is that body,
            # not another request, so the connection ends with the answer.
            self.close_connection = True
        if length > MAX_BODY:
            return self._error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, "export body too large")
        if self.headers.get_content_type() != "application/json":
            return self._error(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "send JSON")
        fmt = parse_qs(url.query).get("format", ["svg"])[-1]
        try:
            doc = json.loads(self.rfile.read(length) or b"null")
            text = self.server.render(fmt, doc)
        except (UserError, ValueError) as e:
            return self._error(HTTPStatus.BAD_REQUEST, str(e))
        except (export.GraphvizMissing, RuntimeError) as e:
            return self._error(HTTPStatus.INTERNAL_SERVER_ERROR, str(e))
        kind = "image/svg+xml" if fmt == "svg" else "text/plain"
        self._send(200, text.encode(), f"{kind}; charset=utf-8")

    def _refuse_write(self) -> None:
        if not self._allowed():
            return self._error(HTTPStatus.FORBIDDEN, "foreign Host or Origin")
        return self._error(HTTPStatus.METHOD_NOT_ALLOWED, "read only")

    do_PUT = do_DELETE = do_PATCH = _refuse_write

    def _static(self, name: str) -> None:
        body = self.server.static.get(name)
        if body is None:
            return self._error(HTTPStatus.NOT_FOUND, "no such file")
        kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
        if kind.startswith("text/") or kind.endswith("javascript"):
            kind += "; charset=utf-8"
        self._send(200, body, kind)


def _required(q: Json, key: str) -> str:
    value = q.get(key)
    if not value:
        raise UserError(f"missing parameter {key}")
    return str(value)
