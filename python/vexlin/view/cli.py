"""The `vexlin view` command: serve the viewer until interrupted."""

from __future__ import annotations

import argparse
import sys
from typing import Any


def add_parser(sub: Any) -> None:
    p = sub.add_parser("view", help="browse the graph in a local web page")
    p.add_argument("path", nargs="?", metavar="PATH",
                   help="repository (default: the work tree around the current directory)")
    p.add_argument("--db", metavar="PATH", help="use this database file directly")
    p.add_argument("--cache-dir", metavar="DIR", help="where databases live (as for index)")
    p.add_argument("--port", type=int, default=0,
                   help="port on 127.0.0.1 (default: a free one)")
    p.set_defaults(handler=run)


def run(args: argparse.Namespace) -> int:
    from vexlin.project import UserError, require_index, resolve
    from vexlin.view.server import ViewServer

    if not 0 <= args.port <= 65535:
        raise UserError(f"--port {args.port}: not a port number")
    project = resolve(args.path, args.db)
    require_index(project)
    try:
        server = ViewServer(project, args.port)
    except OSError as e:
        raise UserError(f"cannot listen on 127.0.0.1:{args.port}: {e.strerror}") from None
    try:
        server.overview()
    except (UserError, RuntimeError):
        pass  # the page shows the error when it asks
    # The address is the one line a user (or a script waiting for it) needs.
    print(server.url, flush=True)
    print("vexlin: serving the viewer; Ctrl-C stops it", file=sys.stderr)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0
