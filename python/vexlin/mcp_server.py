"""`vexlin mcp`: the code graph served to coding agents over MCP (stdio).

Six tools, each answering in compact text made for a model to read:
qualified name, file:line, the edge and its confidence. Every answer fits a
byte budget and is paginated (offset, limit; the answer says the total and
where the next page starts).

Freshness: a repository is indexed on first use; before each answer the
server asks its tree watcher whether anything under the repository was
touched, and only then compares stamps and updates the graph with the files
that changed. Source files the watcher's events named are read again even
when their stamps (whole seconds and sizes) are the recorded ones.

Engine calls on one repository are serialised (one handle per database file
per process). Reads lock the database shared and wait inside the engine
while another process writes it; an update that finds another index run
going is retried with backoff.
"""

from __future__ import annotations

import logging
import sys
import threading
from collections.abc import Callable
from pathlib import Path
from typing import TYPE_CHECKING, Annotated, Any, Literal, TypeVar

from pydantic import Field

from vexlin import queries, symbols
from vexlin.indexing import retry_locked
from vexlin.project import Json, Project, UserError
from vexlin.render import edge_text
from vexlin.symbols import location

if TYPE_CHECKING:
    from mcp.server.mcpserver import MCPServer

    from vexlin.tree_watch import TreeWatch
    from vexlin.watch import ChangeFilter

T = TypeVar("T")
Work = Callable[[Project], str]

DEFAULT_MAX_BYTES = 16 * 1024

log = logging.getLogger("vexlin.mcp")


class RepoGraph:
    """One served repository: its database, its watcher, its lock."""

    def __init__(self, repo: Path):
        from vexlin.project import database_path

        self.project = Project(db=database_path(str(repo)), repo=str(repo))
        self.lock = threading.Lock()
        self.watch: TreeWatch | None = None
        self.filter: ChangeFilter | None = None
        self.said_unwatched = False
        self.session_changes: dict[str, str] = {}
        # Answers that depend on the graph alone, dropped whenever it changes.
        self.cache: dict[tuple[Any, ...], Json] = {}

    def _update(self, changed: list[str] | None) -> None:
        from vexlin import indexing

        retry_locked(lambda: indexing.update(str(self.project.repo), db=self.project.db,
                                             changed=changed))
        self.cache.clear()

    def ensure_fresh(self) -> None:
        """Brings the graph up to date with the tree; call with the lock held."""
        import os

        from vexlin.tree_watch import TreeWatch

        if self.watch is None:
            # Watch before looking, so nothing between the look and the
            # watch's start goes unseen.
            self.watch = TreeWatch(str(self.project.repo))
            self._say_if_unwatched()
            if not os.path.exists(self.project.db):
                self._update(None)
                return
        elif not self.watch.changed():
            return
        self._say_if_unwatched()
        named = self.watch.take_paths()
        changed = queries.changes(self.project)
        if changed:
            for c in changed:
                self.session_changes[c["path"]] = c["change_type"]
            # The engine re-reads just these when it indexed all of them
            # before; an added file makes it walk the tree anyway.
            self._update([c["path"] for c in changed])
        # Stamps are whole seconds and sizes: an edit that keeps the size in
        # the second of the last look has the stamp recorded, and only the
        # event tells. Source files the events named are read again.
        again = self._named_sources(named, {c["path"] for c in changed})
        if again:
            for rel in again:
                self.session_changes[rel] = "modified"
            self._update(again)

    def _say_if_unwatched(self) -> None:
        """One line on the server's log when the watcher can no longer vouch
        for the tree; answers stay right (every call compares the files)."""
        if self.watch is not None and not self.watch.trusted and not self.said_unwatched:
            self.said_unwatched = True
            print(f"vexlin: warning: {self.project.repo}: {self.watch.why_not}; every answer "
                  "compares the files first", file=sys.stderr, flush=True)

    def _named_sources(self, named: list[bytes], done: set[str]) -> list[str]:
        """Files among the named paths that the graph can hold (the rules of
        `vexlin watch`: a source file the walk reads), minus those done."""
        import os
        import stat

        from vexlin.watch import ChangeFilter

        if not named:
            return []
        repo = str(self.project.repo)
        if self.filter is None:
            self.filter = ChangeFilter(repo)
        out = []
        for p in self.filter.relevant(os.fsdecode(n) for n in named):
            try:
                regular = stat.S_ISREG(os.stat(p).st_mode)
            except OSError:
                continue
            rel = os.path.relpath(p, repo)
            if regular and rel not in done:
                out.append(rel)
        return out

    def call(self, work: Callable[[Project], T]) -> T:
        with self.lock:
            self.ensure_fresh()
            return work(self.project)


class Graphs:
    def __init__(self, default_repo: Path):
        self.default_repo = default_repo
        self._graphs: dict[Path, RepoGraph] = {}
        self._lock = threading.Lock()

    def get(self, repo: str | None) -> RepoGraph:
        path = Path(repo).expanduser().resolve() if repo else self.default_repo
        if not path.is_dir():
            raise UserError(f"repo {path} is not a directory; give a repository's path, "
                            f"or leave repo out for {self.default_repo}")
        with self._lock:
            if path not in self._graphs:
                self._graphs[path] = RepoGraph(path)
            return self._graphs[path]


def page(header: str, items: list[str], offset: int, limit: int, max_bytes: int,
         total: int | None = None) -> str:
    """header, then items[offset:offset+limit] as far as max_bytes allows,
    then a line with the total (default: the items') and, when more remain,
    the next offset."""
    total = len(items) if total is None else total
    budget = max(max_bytes, 256) - len(header.encode()) - 80  # room for the footer
    out: list[str] = []
    used = 0
    for item in items[offset: offset + limit]:
        size = len(item.encode()) + 1
        if used + size > budget:
            if not out:  # one item larger than the page: cut it, say so
                cut = item.encode()[: max(budget - 40, 0)].decode(errors="ignore")
                out.append(cut + "\n… (cut to fit max_bytes)")
            break
        out.append(item)
        used += size
    shown_end = offset + len(out)
    if total == 0:
        footer = "(none)"
    elif shown_end < total:
        footer = f"[{offset + 1}-{shown_end} of {total}; more: offset={shown_end}]"
    else:
        footer = (f"[{offset + 1}-{shown_end} of {total}]" if out
                  else f"[offset {offset} is past the {total} results]")
    return "\n".join([header, *out, footer])


def _node_line(n: Json) -> str:
    where = location(n)
    return f"{n['qualified_name']}  {where}  [{n['label']}]" if where else \
        f"{n['qualified_name']}  [{n['label']}]"


def _ambiguous(e: symbols.AmbiguousSymbol) -> str:
    lines = [_node_line(n) for n in e.candidates[:30]]
    return (f"'{e.symbol}' is ambiguous ({len(e.candidates)} symbols); call again with one of "
            f"these qualified names:\n" + "\n".join(lines))


Offset = Annotated[int, Field(ge=0, description="skip this many results")]
Limit = Annotated[int, Field(ge=1, le=1000)]
MaxBytes = Annotated[int, Field(ge=512, le=1_000_000, description="answer size cap")]
Repo = Annotated[str | None, Field(description="repository path; default: the server's")]


def _validation_text(err: Any) -> str:
    """One line for arguments that fail the input schema: each field, what
    was wrong with it."""
    parts = []
    for e in err.errors():
        field = ".".join(str(x) for x in e["loc"]) or "arguments"
        parts.append(f"{field}: {e['msg']}")
    return "invalid arguments: " + "; ".join(parts)


def _error_text(tool: str, exc: Exception, tools: list[str]) -> str:
    """What a failed call tells the agent: one line, what was wrong and
    what to try."""
    from pydantic import ValidationError

    cause = exc.__cause__
    if isinstance(cause, ValidationError):
        return _validation_text(cause)
    if cause is not None and isinstance(cause.__cause__, (UserError, RuntimeError)):
        return str(cause).split("\n", 1)[0]
    text = str(exc)
    if text.startswith("Unknown tool"):
        return f"unknown tool '{tool}'; the tools are: {', '.join(tools)}"
    return text.split("\n", 1)[0]


def build_server(default_repo: Path) -> MCPServer:
    from mcp.server.mcpserver import MCPServer
    from mcp.server.mcpserver.exceptions import ToolError, UnexpectedToolError
    from mcp.types import CallToolResult, TextContent

    from vexlin import __version__

    class Server(MCPServer):
        async def call_tool(self, name: str, arguments: dict[str, Any],
                            context: Any = None) -> Any:
            # A failed call is the agent's to read and act on: the tool's
            # result, marked as an error, in one line; the server's own log
            # gets one line too (a crash keeps its traceback).
            try:
                return await super().call_tool(name, arguments, context)
            except UnexpectedToolError:
                raise
            except ToolError as exc:
                text = _error_text(name, exc, [t.name for t in await self.list_tools()])
                log.warning("%s: %s", name, text)
                return CallToolResult(content=[TextContent(type="text", text=text)],
                                      is_error=True)

    graphs = Graphs(default_repo)
    server = Server(
        "vexlin", version=__version__, log_level="WARNING",
        instructions="A code graph of this repository (Python, JavaScript, TypeScript, Go, "
                     "Java, Rust, Ruby, C, PHP): definitions, resolved calls with confidence, "
                     "routes, tests. Kept in step "
                     "with the files before every answer.")

    def run(repo: str | None, work: Work | None, *,
            with_graph: Callable[[RepoGraph], Work] | None = None) -> str:
        try:
            graph = graphs.get(repo)
            chosen = with_graph(graph) if with_graph else work
            assert chosen is not None
            return graph.call(chosen)
        except symbols.AmbiguousSymbol as e:
            return _ambiguous(e)
        except (UserError, RuntimeError) as e:
            # Anticipated (a name that names nothing, an engine error such as
            # a damaged database): the message is the answer.
            raise ToolError(str(e)) from e

    def tool(description: str) -> Callable[[Callable[..., str]], Callable[..., str]]:
        # Text only: a structured copy of the same answer would double what
        # the agent reads.
        return server.tool(description=description, structured_output=False)

    @tool(description="Find functions, classes, methods or files by name (case-insensitive "
          "substring). Use instead of grep to locate a definition; gives "
          "qualified names for the other tools.")
    def find_symbol(query: str, label: Literal["Function", "Method", "Class", "Interface",
                                               "Enum", "File", "Route"] | None = None,
                    offset: Offset = 0, limit: Limit = 30,
                    max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(p: Project) -> str:
            found = queries.search(p, query, label=label, limit=offset + limit)
            return page(f"symbols matching '{query}' (exact names first):",
                        [_node_line(n) for n in found["results"]], offset, limit, max_bytes,
                        total=found["total"])
        return run(repo, work)

    @tool(description="Callers or callees of a symbol to a depth, resolved across files. "
          "Each call has a confidence saying how it was bound: 1.0 by names and imports, "
          "0.9 through the class of a receiver (a subclass may override). Calls whose "
          "target cannot be known are left out; include_possible lists, apart, the "
          "symbol's possible callers/callees: calls on a receiver of unknown type that "
          "one of a few definitions could answer. "
          "Use instead of grepping for a name's uses.")
    def trace_calls(symbol: str, direction: Literal["callers", "callees"] = "callers",
                    depth: Annotated[int, Field(ge=1, le=10)] = 1, include_source: bool = False,
                    include_possible: bool = False,
                    offset: Offset = 0, limit: Limit = 50,
                    max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(p: Project) -> str:
            result = queries.fan(p, symbol, direction="in" if direction == "callers" else "out",
                                 depth=depth, body=False, max_nodes=2000,
                                 possible=include_possible)
            # Surest calls first at each depth, so a page cut short keeps them.
            steps = sorted(result["steps"],
                           key=lambda st: (st["depth"], -(st["via"]["confidence"] or 0)))
            items = []
            for i, step in enumerate(steps):
                line = f"{step['depth']} {edge_text(step['via'])}  {_node_line(step['node'])}"
                if include_source and offset <= i < offset + limit:
                    src = queries.source_of(p, step["node"])
                    if src:
                        line += "\n" + src["content"]
                items.append(line)
            start = result["symbol"]
            head = f"{direction} of {start['qualified_name']} ({location(start)}), depth {depth}:"
            if result["truncated"]:
                head += " (walk stopped at 2000 nodes)"
            if include_possible:
                # Listed apart, after the calls: none of them is known to be one.
                items.append(f"possible {direction} (a receiver of unknown type; each one of "
                             f"a few candidates):" if result["possible"]
                             else f"possible {direction}: none")
                for step in result["possible"]:
                    count = (step["via"].get("properties") or {}).get("candidates", "?")
                    items.append(f"- one of {count}  {_node_line(step['node'])}")
            return page(head, items, offset, limit, max_bytes)
        return run(repo, work)

    @tool(description="Shortest chain of edges (calls, containment, imports, tests) from "
          "one symbol to another: how does A reach B.")
    def call_path(source: str, target: str,
                  max_depth: Annotated[int, Field(ge=1, le=20)] = 5,
                  max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(p: Project) -> str:
            result = queries.path(p, source, target, max_depth)
            items = [(f"--{edge_text(s['edge'])}--> " if s["edge"] else "")
                     + _node_line(s["node"]) for s in result["steps"]]
            head = (f"path {result['from']['qualified_name']} -> "
                    f"{result['to']['qualified_name']}:")
            if not items:
                return f"{head}\nno path within {max_depth} edges"
            return page(head, items, 0, len(items), max_bytes)
        return run(repo, work)

    @tool(description="Source lines of a symbol (qualified or short name) with file:line; "
          "cheaper than reading the whole file.")
    def read_source(symbol: str, context: Annotated[int, Field(ge=0, le=200)] = 3,
                    offset: Annotated[int, Field(ge=0, description="skip this many lines")] = 0,
                    max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(p: Project) -> str:
            r = queries.show(p, symbol, context)
            sn = r["snippet"]
            lines = [f"{sn['line_start'] + i}: {t}"
                     for i, t in enumerate(sn["content"].split("\n"))]
            head = (f"{r['node']['qualified_name']}  "
                    f"{sn['file_path']}:{sn['line_start']}-{sn['line_end']}")
            return page(head, lines, offset, len(lines), max_bytes)
        return run(repo, work)

    @tool(description="Start here in an unfamiliar repository: languages, packages, entry "
          "points, most-called functions (hotspots), HTTP routes.")
    def overview(max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(graph: RepoGraph, p: Project) -> str:
            # A whole-graph pass: kept until the graph changes.
            ov = graph.cache.get(("overview",))
            if ov is None:
                ov = graph.cache[("overview",)] = queries.overview(p)
            items = ["files: " + ", ".join(f"{k} {v}" for k, v in ov["files_by_language"].items())]
            items.append("packages: " + ", ".join(ov["packages"][:40]))
            items.append("entry points: " + ", ".join(ov["entry_points"][:40]))
            items += ["hotspot: " + f"{h['qualified_name']}  {h['file_path']}:{h['line_start']}  "
                      f"{h['callers']} callers" for h in ov["hotspots"]]
            for r in ov["routes"]:
                served = r["handlers"]
                by = (f"  -> {served[0]}" if len(served) == 1
                      else f"  -> {len(served)} handlers" if served else "")
                items.append(f"route: {r['method']} {r['path']}{by}")
            if ov["routes_total"] > len(ov["routes"]):
                items.append(f"route: … {ov['routes_total'] - len(ov['routes']):,} more "
                             f"(find_symbol with label Route)")
            return page(f"{ov['project']}: {ov['summary']}", items, 0, len(items), max_bytes)
        return run(repo, None, with_graph=lambda g: lambda p: work(g, p))

    @tool(description="What changed and what it affects: files changed since this server "
          "first indexed (or the git diff against `since`, a commit or A..B), the definitions "
          "changed, their callers to `depth`, and the test files to run.")
    def changes(since: str | None = None, depth: Annotated[int, Field(ge=1, le=10)] = 2,
                offset: Offset = 0, limit: Limit = 200,
                max_bytes: MaxBytes = DEFAULT_MAX_BYTES, repo: Repo = None) -> str:
        def work(graph: RepoGraph, p: Project) -> str:
            from vexlin import impact

            if since:
                hit = impact.affected(p, diff=since, depth=depth)
                items = [f"changed file {f}" for f in hit["files"]]
                head = f"changed since {since}:"
            else:
                session = sorted(graph.session_changes.items())
                items = [f"{kind} {path}" for path, kind in session]
                present = [path for path, kind in session if kind != "deleted"]
                lines = impact.session_lines(p, present) if present else {}
                hit = impact.affected_lines(p, lines, depth)
                head = "changed since this session's first index:"
            items += [f"changed {_node_line(n)}" for n in hit["changed"]]
            items += [f"caller {st['depth']} {_node_line(st['node'])}" for st in hit["callers"]]
            items += [f"test {t}" for t in hit["tests"]]
            return page(head, items, offset, limit, max_bytes)
        return run(repo, None, with_graph=lambda g: lambda p: work(g, p))

    return server


def serve(repo_arg: str | None) -> int:
    from vexlin.project import default_repo

    repo = Path(repo_arg or default_repo()).resolve()
    if not repo.is_dir():
        raise UserError(f"{repo}: not a directory")
    # One plain line per failed call, whatever the SDK's own handler does
    # with its records (it wraps them to a console's width).
    import sys

    handler = logging.StreamHandler(sys.stderr)
    handler.setFormatter(logging.Formatter("vexlin mcp: %(message)s"))
    log.addHandler(handler)
    log.propagate = False
    build_server(repo).run("stdio")
    return 0
