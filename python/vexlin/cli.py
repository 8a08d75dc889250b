"""The `vexlin` command line: parses, calls the work functions, renders.

Exit status: 0 on success; 1 when nothing is found (search, callers,
callees, path: as grep does) or on an error (one line on stderr, naming
what failed); 2 on a usage error. `--json` prints the answer as JSON for
scripts. Query commands warn on stderr when files changed since the last
index.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

from vexlin.project import Json, Project, UserError

if TYPE_CHECKING:
    from vexlin import render

QUERY_COMMANDS = {"search", "callers", "callees", "path", "show", "overview", "export",
                  "impact", "affected"}

LABELS = ("Function", "Method", "Class", "Interface", "Struct", "Enum", "Variable", "Route",
          "Test", "File", "Folder", "Project")
EDGE_TYPES = ("CALLS", "IMPORTS", "TESTS", "TESTS_FILE", "HANDLES", "SIMILAR_TO", "CO_CHANGED",
              "CONTAINS_FILE", "CONTAINS_FOLDER", "USES", "TYPE_REF", "CONFIGURES",
              "DATA_FLOWS")
NOTHING_FOUND = 1


def _at_least(low: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
        if value < low:
            raise argparse.ArgumentTypeError(f"{value} is less than {low}")
        return value
    parse.__name__ = "number"
    return parse


def _regex(text: str) -> str:
    import re

    try:
        re.compile(text)
    except re.error as e:
        raise argparse.ArgumentTypeError(f"{text!r} is not a regular expression: {e}") from None
    return text


def _one_of(options: tuple[str, ...], what: str) -> Callable[[str], str]:
    """A case-insensitive choice ("calls", "function"), given back as the
    graph spells it; a misspelling is refused with the nearest options."""
    def parse(text: str) -> str:
        for o in options:
            if o.lower() == text.lower():
                return o
        from vexlin.symbols import closest

        near = closest(list(options), text, count=3)
        hint = f"did you mean {' or '.join(near)}? " if near else ""
        raise argparse.ArgumentTypeError(f"{text!r} is no {what}; {hint}"
                                         f"one of {', '.join(options)}")
    parse.__name__ = what
    return parse


def _cache_dir(p: argparse.ArgumentParser) -> None:
    p.add_argument("--cache-dir", metavar="DIR",
                   help="where databases live (default: $VEXLIN_CACHE_DIR, else "
                        "$XDG_CACHE_HOME/vexlin, else ~/.cache/vexlin)")


def _common(p: argparse.ArgumentParser) -> None:
    p.add_argument("--repo", metavar="PATH",
                   help="repository (default: the work tree around the current directory)")
    p.add_argument("--db", metavar="PATH", help="use this database file directly")
    p.add_argument("--json", action="store_true", help="print JSON for scripts")
    _cache_dir(p)


def _query(p: argparse.ArgumentParser) -> None:
    _common(p)
    p.add_argument("--no-check", action="store_true",
                   help="do not warn when files changed since indexing")


COMMANDS = ("index", "watch", "search", "callers", "callees", "impact", "affected", "path",
            "show", "overview", "changes", "status", "projects", "delete", "export", "mcp",
            "view")


class _Ignored:
    """Stands for a command's parser that is not built."""

    def add_argument(self, *args: Any, **kwargs: Any) -> None:
        pass

    def set_defaults(self, **kwargs: Any) -> None:
        pass


class _OneCommand:
    """Builds only the parser of the command being run: every command's
    options cost more to set up than many answers take, and a process runs
    one command. With no command named (help, a typo) every one is built."""

    def __init__(self, sub: Any, only: str | None):
        self.sub = sub
        self.only = only

    def add_parser(self, name: str, **kwargs: Any) -> Any:
        if self.only is None or name == self.only:
            return self.sub.add_parser(name, **kwargs)
        return _Ignored()


def build_parser(argv: list[str] | None = None) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vexlin",
        description="A code graph of Python, JavaScript, TypeScript, Go, Java, Rust, Ruby, C "
                    "and PHP repositories: definitions, calls with their confidence, routes, "
                    "tests, co-change.")
    from vexlin import __version__

    parser.add_argument("--version", action="version", version=f"vexlin {__version__}")
    first = argv[0] if argv else None
    sub: Any = _OneCommand(parser.add_subparsers(dest="command", metavar="COMMAND",
                                                 required=True),
                           first if first in COMMANDS else None)

    p = sub.add_parser("index", help="index a repository and print what was found")
    p.add_argument("path", nargs="?", help="repository (default: --repo or the current work tree)")
    p.add_argument("--fast", action="store_true",
                   help="skip tests, docs, generated and other non-core files")
    p.add_argument("--full", action="store_true",
                   help="rebuild the whole graph instead of updating what changed")
    _common(p)

    p = sub.add_parser("watch", help="update the graph whenever files change (Ctrl-C stops)")
    p.add_argument("path", nargs="?", help="repository (default: --repo or the current work tree)")
    p.add_argument("--repo", metavar="PATH", help="repository, as PATH")
    p.add_argument("--fast", action="store_true",
                   help="skip tests, docs, generated and other non-core files")
    p.add_argument("--json", action="store_true", help="print one JSON object per update")
    _cache_dir(p)

    p = sub.add_parser("search", help="find symbols by name")
    p.add_argument("query", help="case-insensitive text in the name or qualified name")
    p.add_argument("--label", type=_one_of(LABELS, "label"),
                   help="only nodes of this label (Function, Class, Method, File, ...)")
    p.add_argument("--pattern", type=_regex, help="regular expression the name must match")
    p.add_argument("--entry-points", choices=("include", "exclude"), default="include",
                   help="keep or drop entry points (main, tests, routes); default include")
    p.add_argument("--relationship", metavar="TYPE", type=_one_of(EDGE_TYPES, "edge type"),
                   help="only nodes with an edge of this type (CALLS, TESTS_FILE, ...)")
    p.add_argument("--max-degree", type=_at_least(0), metavar="N",
                   help="only nodes with at most N edges")
    p.add_argument("--limit", type=_at_least(1), default=50,
                   help="at most this many (default 50)")
    _query(p)

    for name, what in (("callers", "who calls SYMBOL"), ("callees", "what SYMBOL calls")):
        p = sub.add_parser(name, help=what)
        p.add_argument("symbol", help="qualified name or short name")
        p.add_argument("--depth", type=_at_least(1), default=1,
                       help="hops to follow (default 1)")
        p.add_argument("--body", action="store_true", help="show each one's source")
        p.add_argument("--possible", action="store_true",
                       help="also list the possible " + name + ": calls on a receiver of "
                       "unknown type that one of a few definitions could answer")
        p.add_argument("--limit", type=_at_least(1), default=500,
                       help="stop after this many (default 500)")
        _query(p)

    p = sub.add_parser("impact", help="what a change to SYMBOL reaches: its callers to a "
                                      "depth, by file, and the tests that cover them")
    p.add_argument("symbol", help="qualified name or short name")
    p.add_argument("--depth", type=_at_least(1), default=3, help="hops of callers (default 3)")
    _query(p)

    p = sub.add_parser("affected", help="definitions changed in FILEs or a diff, their callers "
                                        "and the test files to run")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="changed files (default: the diff of the work tree against HEAD)")
    p.add_argument("--diff", metavar="REF",
                   help="the changes against REF (a commit, or a range A..B) instead")
    p.add_argument("--depth", type=_at_least(1), default=2, help="hops of callers (default 2)")
    p.add_argument("--tests", action="store_true",
                   help="print only the test files to run, one per line (for a test runner)")
    _query(p)

    p = sub.add_parser("path", help="the shortest chain of edges from one symbol to another")
    p.add_argument("source", metavar="FROM")
    p.add_argument("target", metavar="TO")
    p.add_argument("--max-depth", type=_at_least(1), default=5,
                   help="longest chain tried (default 5)")
    _query(p)

    p = sub.add_parser("show", help="a symbol's source")
    p.add_argument("symbol")
    p.add_argument("--context", type=_at_least(0), default=3,
                   help="lines around it (default 3)")
    _query(p)

    p = sub.add_parser("overview", help="packages, entry points, hotspots and routes")
    _query(p)

    p = sub.add_parser("changes", help="files added, modified or deleted since indexing")
    _common(p)
    p = sub.add_parser("status", help="whether and when the repository was indexed")
    _common(p)
    p = sub.add_parser("projects", help="every indexed project and its repository")
    p.add_argument("--json", action="store_true", help="print JSON for scripts")
    _cache_dir(p)
    p = sub.add_parser("delete", help="delete the repository's database")
    _common(p)

    p = sub.add_parser("export", help="the graph, or a symbol's neighbourhood, as a file")
    p.add_argument("--format", choices=("json", "graphml", "dot", "mermaid", "svg"),
                   default="json")
    p.add_argument("--around", metavar="SYMBOL", help="only the neighbourhood of this symbol")
    p.add_argument("--depth", type=_at_least(1), default=2,
                   help="hops around SYMBOL (default 2)")
    p.add_argument("--direction", choices=("in", "out", "both"), default="both")
    p.add_argument("--types", metavar="T1,T2",
                   help="edge types to follow around SYMBOL (default: every type)")
    p.add_argument("-o", "--output", metavar="FILE", help="write here instead of stdout")
    _query(p)

    p = sub.add_parser("mcp", help="serve the graph to a coding agent (MCP over stdio)")
    p.add_argument("--repo", metavar="PATH",
                   help="default repository (default: the current work tree)")
    _cache_dir(p)

    for hook in _extension_hooks():
        hook(sub)
    return parser


def _extension_hooks() -> list[Callable[[Any], None]]:
    """Commands that live in modules of their own register here."""
    hooks: list[Callable[[Any], None]] = []
    try:
        from vexlin.view import cli as view_cli
    except ImportError:
        pass
    else:
        hooks.append(view_cli.add_parser)
    return hooks


def _warn_if_stale(args: argparse.Namespace, project: Project) -> None:
    if getattr(args, "no_check", True) or project.repo is None:
        return
    from vexlin import queries

    try:
        changed = queries.changes(project)
    except UserError:
        return
    if changed:
        n = len(changed)
        print(f"vexlin: warning: {n} file{'s' if n != 1 else ''} changed since indexing "
              f"(run `vexlin index`)", file=sys.stderr)


def _emit(args: argparse.Namespace, data: object, human: Callable[[], str]) -> None:
    if args.json:
        json.dump(data, sys.stdout, ensure_ascii=False)
        sys.stdout.write("\n")
    else:
        text = human()
        if text:
            print(text)


def run(args: argparse.Namespace) -> int:
    import os

    from vexlin import project as proj
    from vexlin import render

    if getattr(args, "cache_dir", None):
        # Read wherever a database path is decided (and by an MCP server's
        # later runs): the environment carries it to all of them.
        os.environ["VEXLIN_CACHE_DIR"] = os.path.abspath(args.cache_dir)

    style = render.Style(render.use_colour())
    cmd = args.command
    if cmd == "projects":
        from vexlin import queries

        found = queries.projects()
        _emit(args, found, lambda: render.projects(found, style))
        return 0
    if cmd == "mcp":
        from vexlin import mcp_server

        return mcp_server.serve(args.repo)
    if cmd == "index":
        return _index(args, style)
    if cmd == "watch":
        return _watch(args)
    if hasattr(args, "handler"):
        code: int = args.handler(args)
        return code

    project = proj.resolve(args.repo, args.db)
    if cmd in QUERY_COMMANDS:
        _warn_if_stale(args, project)
    from vexlin import queries

    if cmd == "search":
        hits = queries.search(project, args.query, label=args.label, pattern=args.pattern,
                               exclude_entry_points=args.entry_points == "exclude",
                               relationship=args.relationship, max_degree=args.max_degree,
                               limit=args.limit)
        _emit(args, hits, lambda: render.search(hits, style))
        return 0 if hits["results"] else NOTHING_FOUND
    elif cmd in ("callers", "callees"):
        direction = "in" if cmd == "callers" else "out"
        result = queries.fan(project, args.symbol, direction=direction, depth=args.depth,
                             body=args.body, max_nodes=args.limit + 1, possible=True)
        if not args.possible:  # counted, not listed
            result["possible_left_out"] = len(result.pop("possible"))
        _emit(args, result, lambda: render.fan(result, direction, style))
        return 0 if result["steps"] else NOTHING_FOUND
    elif cmd == "impact":
        from vexlin import impact

        reach = impact.impact(project, args.symbol, args.depth)
        _emit(args, reach, lambda: render.impact(reach, style))
        return 0 if reach["callers"] or reach["tests"] else NOTHING_FOUND
    elif cmd == "affected":
        from vexlin import impact

        if args.files and args.diff:
            raise UsageError("give FILEs or --diff REF, not both")
        hit = impact.affected(project, args.files or None, args.diff, args.depth)
        if args.tests and not args.json:
            if hit["tests"]:
                print("\n".join(hit["tests"]))
            return 0 if hit["tests"] else NOTHING_FOUND
        _emit(args, hit, lambda: render.affected(hit, style))
        return 0 if hit["changed"] else NOTHING_FOUND
    elif cmd == "path":
        result = queries.path(project, args.source, args.target, args.max_depth)
        _emit(args, result, lambda: render.path(result, style))
        return 0 if result["steps"] else NOTHING_FOUND
    elif cmd == "show":
        result = queries.show(project, args.symbol, args.context)
        _emit(args, result, lambda: render.snippet(result, style.colour))
    elif cmd == "overview":
        ov = queries.overview(project)
        _emit(args, ov, lambda: render.overview(ov, style))
    elif cmd == "changes":
        changed = queries.changes(project)
        _emit(args, changed, lambda: render.changes(changed))
    elif cmd == "status":
        st = queries.status(project)
        _emit(args, st, lambda: render.status(st, style))
    elif cmd == "delete":
        removed = queries.delete(project)
        _emit(args, {"deleted": removed, "db_path": project.db},
              lambda: f"deleted {project.db}" if removed else f"nothing to delete at {project.db}")
    elif cmd == "export":
        return _export(args, project)
    return 0


def _index(args: argparse.Namespace, style: render.Style) -> int:
    from vexlin import indexing, render
    from vexlin import project as proj

    project = proj.resolve(args.path or args.repo, None)
    show_progress = sys.stderr.isatty() and not args.json
    if show_progress:
        from vexlin.progress import ProgressDisplay

        with ProgressDisplay(str(project.repo)) as display:
            sm = indexing.index_project(project, fast=args.fast, full=args.full,
                                        on_progress=display.update)
    else:
        sm = indexing.index_project(project, fast=args.fast, full=args.full)
    _emit(args, sm, lambda: render.index_summary(sm, style))
    return 0


def _watch(args: argparse.Namespace) -> int:
    import contextlib

    from vexlin import project as proj
    from vexlin import render, watch

    project = proj.resolve(args.path or args.repo, None)
    with contextlib.ExitStack() as first_run:
        on_progress = None
        if sys.stderr.isatty() and not args.json:
            from vexlin.progress import ProgressDisplay

            # Shown while the first update reads the tree, gone once it is done.
            on_progress = first_run.enter_context(ProgressDisplay(str(project.repo))).update

        announced: list[bool] = []

        def report(engine_result: Json) -> None:
            from vexlin import indexing

            first_run.close()
            # The keys `index --json` writes, and the paths that changed.
            result = indexing.summary(project, engine_result,
                                      engine_result["elapsed_ms"] / 1000)
            if "changed_paths" in engine_result:
                result["changed_paths"] = engine_result["changed_paths"]
            _emit(args, result, lambda: render.update_line(result))
            # Flushed at once: whoever reads a pipe wants each update as it lands.
            sys.stdout.flush()
            if on_progress is not None and not announced:  # on a terminal, once
                announced.append(True)
                print(f"watching {project.repo} (Ctrl-C stops)", file=sys.stderr)

        try:
            watch.watch(project, fast=args.fast, on_update=report, on_progress=on_progress)
        except KeyboardInterrupt:
            # Ctrl-C is how a watch ends; a run it cut short left the
            # database as it was.
            pass
    return 0


def _export(args: argparse.Namespace, project: Project) -> int:
    from vexlin import export, symbols
    from vexlin.project import require_index

    require_index(project)
    if args.around:
        start = symbols.resolve(project.db, args.around)
        types = tuple(t.strip() for t in args.types.split(",")) if args.types else None
        try:
            doc = export.around(project.db, start["qualified_name"], depth=args.depth,
                                direction=args.direction, edge_types=types)
        except ValueError as e:
            raise UserError(str(e)) from None
        if doc["truncated"]:
            print(f"vexlin: warning: the neighbourhood was cut at {len(doc['nodes'])} nodes",
                  file=sys.stderr)
    else:
        doc = export.whole_graph(project.db)
    n = len(doc["nodes"])
    refused = args.format == "svg" and n > export.SVG_MAX_NODES  # said by the error instead
    if args.format in ("dot", "mermaid", "svg") and n > export.READABLE_NODES and not refused:
        print(f"vexlin: warning: {len(doc['nodes']):,} nodes make an unreadable picture; "
              f"use --around SYMBOL --depth N for a neighbourhood", file=sys.stderr)
    try:
        text = export.render(doc, args.format)
    except export.GraphvizMissing as e:
        raise UserError(str(e)) from None
    if args.output:
        try:
            with open(args.output, "w", encoding="utf-8") as f:
                f.write(text)
        except OSError as e:
            raise UserError(f"{args.output}: {e.strerror}") from None
        print(f"wrote {len(doc['nodes']):,} nodes and {len(doc['edges']):,} edges to "
              f"{args.output}", file=sys.stderr)
    else:
        sys.stdout.write(text)
    return 0


class UsageError(Exception):
    """Arguments that parse but do not go together: exit status 2."""


def main(argv: list[str] | None = None) -> int:
    if argv is None:
        argv = sys.argv[1:]
    parser = build_parser(argv)
    args = parser.parse_args(argv)
    try:
        return run(args)
    except UsageError as e:
        parser.error(str(e))
    except UserError as e:
        print(f"vexlin: error: {e}", file=sys.stderr)
        return 1
    except RuntimeError as e:  # the engine's own errors: store, IO, busy
        print(f"vexlin: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vexlin: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # `vexlin ... | head`: the reader left; nothing more to say.
        import os

        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
