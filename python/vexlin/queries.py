"""The questions the command line and the server ask, as plain data.

Each function takes a resolved Project and returns lists and dicts built from
the engine's JSON; rendering is someone else's job. Nothing here prints.
"""

from __future__ import annotations

import os
from types import ModuleType

from vexlin import symbols
from vexlin.project import Json, Project, UserError, json_list, json_object, require_index

# Calls (and the reverse view of them) are what "callers" and "callees" mean.
CALL_TYPES = ("CALLS",)

LANGUAGES = {"py": "Python", "pyi": "Python", "js": "JavaScript", "mjs": "JavaScript",
             "cjs": "JavaScript", "jsx": "JavaScript", "ts": "TypeScript", "mts": "TypeScript",
             "cts": "TypeScript", "tsx": "TSX", "go": "Go",
             "java": "Java", "rs": "Rust", "rb": "Ruby", "c": "C", "h": "C", "php": "PHP"}


def _engine() -> ModuleType:
    from vexlin import _engine

    return _engine


def _py() -> ModuleType:
    import vexlin_py

    return vexlin_py


def _project_prefix_stripped(qualified_name: str) -> str:
    """The qualified name less its project part ("shop::"), which every node
    of the project shares and so says nothing about a match."""
    return qualified_name.split("::", 1)[1] if "::" in qualified_name else qualified_name


def _match_rank(node: Json, q: str) -> int:
    """0 the name is the query, 1 starts with it, 2 holds it, 3 only the
    qualified name holds it (a file or class it lives in), 4 no match."""
    name = node["name"].lower()
    if name == q:
        return 0
    if name.startswith(q):
        return 1
    if q in name:
        return 2
    return 3 if q in _project_prefix_stripped(node["qualified_name"]).lower() else 4


# Where a name ties: definitions before the files, routes and folders
# that merely share it.
_LABEL_ORDER = {"Route": 1, "File": 2, "Folder": 3, "Project": 4}


def search(project: Project, query: str, *, label: str | None = None,
           pattern: str | None = None, exclude_entry_points: bool = False,
           relationship: str | None = None, max_degree: int | None = None,
           limit: int = 50) -> Json:
    """Nodes whose name or qualified name (less the project's own name)
    holds query, ignoring case; pattern: a regular expression the name must
    match. Ranked: the exact name first, then names starting with the
    query, then names holding it, then the rest. {"total": every match,
    "results": the first limit}."""
    import re

    require_index(project)
    try:
        name_re = re.compile(pattern) if pattern is not None else None
    except re.error as e:
        raise UserError(f"--pattern {pattern!r}: not a regular expression ({e})") from None
    found = json_list(_engine().search_nodes(
        project.db, query, label=label, limit=10**9, max_degree=max_degree,
        exclude_entry_points=exclude_entry_points, relationship=relationship))
    q = query.lower()
    ranked = []
    for n in found:
        rank = _match_rank(n, q)
        # The project's own node is named by the project: no match either.
        if (rank == 4 or n["label"] == "Project"
                or (name_re is not None and not name_re.search(n["name"]))):
            continue
        ranked.append((rank, _LABEL_ORDER.get(n["label"], 0), n["qualified_name"], n))
    ranked.sort(key=lambda r: r[:3])
    return {"total": len(ranked), "results": [r[3] for r in ranked[:limit]]}


def neighbourhood(project: Project, qualified_name: str, *, direction: str, depth: int,
                  edge_types: tuple[str, ...] | None, max_nodes: int = 500,
                  candidates: str = "exclude") -> Json:
    """Candidate calls (possible targets of a call the rules could not bind)
    are left out unless candidates is "only" or "include"."""
    return json_object(_engine().neighbourhood(project.db, qualified_name, direction, depth,
                                              list(edge_types) if edge_types else None,
                                              max_nodes, candidates))


def neighbourhoods(project: Project, qualified_names: list[str], *, direction: str,
                   depth: int, edge_types: tuple[str, ...] | None, max_nodes: int = 500,
                   edges: bool = True) -> list[Json]:
    """neighbourhood() of each name, in order, read in one engine call
    (edges False: each "edges" list is left empty)."""
    if not qualified_names:
        return []
    return json_list(_engine().neighbourhoods(project.db, qualified_names, direction, depth,
                                              list(edge_types) if edge_types else None,
                                              max_nodes, edges))


def handler_of(project: Project, node: Json) -> Json:
    """A route stands for the function that handles it: its source, its
    callers and callees are the handler's."""
    if node["label"] != "Route":
        return node
    hood = neighbourhood(project, node["qualified_name"], direction="in", depth=1,
                         edge_types=("HANDLES",))
    handlers: list[Json] = sorted((st["node"] for st in hood["steps"][1:]),
                      key=lambda n: n["qualified_name"])
    if not handlers:
        raise UserError(f"no handler of {node['qualified_name']} in the graph")
    if len(handlers) > 1:  # several apps serve the path: listed, not guessed
        raise symbols.AmbiguousSymbol(node["qualified_name"], handlers)
    return handlers[0]


def fan(project: Project, symbol: str, *, direction: str, depth: int = 1,
        body: bool = False, max_nodes: int = 500, possible: bool = False) -> Json:
    """Callers (direction "in") or callees ("out") of a symbol over CALLS
    edges: {"symbol": node, "steps": [...], "truncated": bool}; each step
    carries the edge that reached it, and its source when body is set.
    With possible, also "possible": the symbol's own candidate calls (one
    hop), each a step whose edge says among how many ("candidates")."""
    require_index(project)
    start = handler_of(project, symbols.resolve(project.db, symbol))
    hood = neighbourhood(project, start["qualified_name"], direction=direction, depth=depth,
                         edge_types=CALL_TYPES, max_nodes=max_nodes)
    steps = hood["steps"][1:]
    total = len(steps)
    if hood["truncated"]:
        # The walk stopped at its limit: one more, unbounded, to say how
        # many were left out.
        total = len(neighbourhood(project, start["qualified_name"], direction=direction,
                                  depth=depth, edge_types=CALL_TYPES,
                                  max_nodes=10**9)["steps"]) - 1
    lines = _SourceLines(project)
    for step in steps:
        via = step["via"]
        # Where the call is: the line the edge was bound at, else the
        # caller's line that names the callee (edges of databases written
        # before edges carried their lines).
        recorded = (via.get("properties") or {}).get("line")
        if recorded and str(recorded).isdigit():
            step["call_line"] = int(recorded)
            if body:
                step["body"] = source_of(project, step["node"], context=0)
            continue
        caller, callee = (step["node"], None) if direction == "in" else (None, step["node"])
        if caller is None:
            caller = _node_of(steps, start, via["source"])
        if callee is None:
            callee = _node_of(steps, start, via["target"])
        step["call_line"] = lines.call_line(caller, callee["name"]) if caller and callee else None
        if body:
            step["body"] = source_of(project, step["node"], context=0)
    out = {"symbol": start, "steps": steps, "truncated": hood["truncated"], "total": total}
    if possible:
        maybe = neighbourhood(project, start["qualified_name"], direction=direction, depth=1,
                              edge_types=CALL_TYPES, max_nodes=max_nodes, candidates="only")
        out["possible"] = maybe["steps"][1:]
        for step in out["possible"]:
            recorded = (step["via"].get("properties") or {}).get("line")
            step["call_line"] = int(recorded) if recorded and str(recorded).isdigit() else None
    return out


def _node_of(steps: list[Json], start: Json, qualified_name: str) -> Json | None:
    if start["qualified_name"] == qualified_name:
        return start
    for st in steps:
        node: Json = st["node"]
        if node["qualified_name"] == qualified_name:
            return node
    return None


class _SourceLines:
    """Files read once each, to find the line of a call inside its caller."""

    def __init__(self, project: Project):
        self.repo = project.repo
        self.files: dict[str, list[str] | None] = {}

    def call_line(self, caller: Json, callee_name: str) -> int | None:
        """The first line of caller's body that calls callee_name (the name
        followed by "("), or None when the source does not show one."""
        import re

        rel = caller.get("file_path")
        if not rel or self.repo is None or not caller.get("line_start"):
            return None
        if rel not in self.files:
            try:
                with open(os.path.join(self.repo, rel), encoding="utf-8",
                          errors="replace") as f:
                    self.files[rel] = f.read().split("\n")
            except OSError:
                self.files[rel] = None
        text = self.files[rel]
        if text is None:
            return None
        call = re.compile(r"(?<![\w$])" + re.escape(callee_name) + r"\s*[(<`]")
        first, last = caller["line_start"], caller.get("line_end") or caller["line_start"]
        for n in range(first, min(last, len(text)) + 1):
            found = call.search(text[n - 1])
            # A recursive call: the definition's own line names it first.
            if found and n == first and callee_name == caller["name"]:
                found = call.search(text[n - 1], found.end())
            if found:
                return n
        return None


def source_of(project: Project, node: Json, context: int = 0) -> Json | None:
    """The snippet object for a node, None when it has no readable source."""
    if project.repo is None or not node.get("file_path"):
        return None
    try:
        text = _engine().get_snippet(project.db, node["qualified_name"], str(project.repo), context)
    except RuntimeError:
        return None
    return json_object(text)


def show(project: Project, symbol: str, context: int = 3) -> Json:
    require_index(project)
    node = handler_of(project, symbols.resolve(project.db, symbol))
    if project.repo is None:
        raise UserError(f"cannot tell where the sources of {project.db} are; give --repo")
    try:
        snippet = json_object(_engine().get_snippet(project.db, node["qualified_name"],
                                               str(project.repo), context))
    except RuntimeError as e:
        raise UserError(f"{node['file_path']}: {e}") from None
    if snippet is None:
        raise UserError(f"{node['qualified_name']} has no source lines (a {node['label']})")
    return {"node": node, "snippet": snippet}


def path(project: Project, source: str, target: str, max_depth: int = 5) -> Json:
    require_index(project)
    start = symbols.resolve(project.db, source)
    end = symbols.resolve(project.db, target)
    steps = json_list(_engine().trace_path(project.db, start["qualified_name"],
                                        end["qualified_name"], max_depth))
    return {"from": start, "to": end, "steps": steps}


def stats(project: Project, hotspots: int = 10) -> Json:
    require_index(project)
    s = json_object(_engine().graph_stats(project.db, hotspots))
    langs: dict[str, int] = {}
    for ext, n in s.pop("files_by_extension").items():
        name = LANGUAGES.get(ext, ext or "other")
        langs[name] = langs.get(name, 0) + n
    s["files_by_language"] = dict(sorted(langs.items(), key=lambda kv: -kv[1]))
    return s


def overview(project: Project, *, routes_limit: int = 50, hotspots: int = 10) -> Json:
    require_index(project)
    arch = json_object(_engine().get_architecture(project.db, project.name))
    s = stats(project, hotspots)
    routes = json_list(_engine().search_nodes(project.db, "", label="Route", limit=10**9))
    handlers: dict[tuple[str, str], list[str]] = {}
    for n in json_list(_engine().search_nodes(project.db, "", relationship="HANDLES",
                                           limit=10**9)):
        props = n.get("properties") or {}
        if n["label"] != "Route" and "route_path" in props:
            handlers.setdefault((props.get("route_method", ""), props["route_path"]),
                                []).append(n["qualified_name"])
    return {
        "project": project.name,
        "db_path": project.db,
        "languages": arch["languages"],
        "packages": _relative_unique(arch["packages"], project),
        "entry_points": arch["entry_points"] or _entry_points(project),
        "top_files": arch["top_files"],
        "summary": arch["summary"],
        "files_by_language": s["files_by_language"],
        "nodes_by_label": s["nodes_by_label"],
        "edges_by_type": s["edges_by_type"],
        "hotspots": s["hotspots"],
        "routes": [_route(r, handlers) for r in routes[:routes_limit]],
        "routes_total": len(routes),
    }


def _route(r: Json, handlers: dict[tuple[str, str], list[str]]) -> Json:
    """A route's method, path and handler: "route:GET:/items/" names the
    first two, the handler's own properties the third."""
    parts = r["qualified_name"].split(":", 2)
    method, path = (parts[1], parts[2]) if len(parts) == 3 else ("", r["name"])
    return {"qualified_name": r["qualified_name"], "name": r["name"], "method": method,
            "path": path, "handlers": handlers.get((method, path), []),
            "properties": r["properties"]}


def _entry_points(project: Project, limit: int = 50) -> list[str]:
    """Where a program starts: functions named main (routes are listed on
    their own). The engine's architecture summary leaves this list empty."""
    found = json_list(_engine().search_nodes(project.db, "main", label="Function",
                                          name_pattern="^(main|__main__)$", limit=limit))
    return [n["qualified_name"] for n in found]


def _relative_unique(paths: list[str], project: Project) -> list[str]:
    """Folders as the repository names them: the engine lists a folder once
    by its walk path and once relative, when the walk path is absolute."""
    root = f"{project.repo}/" if project.repo else None
    out: list[str] = []
    for p in paths:
        if root and p.startswith(root):
            p = p[len(root):]
        elif project.repo and p == project.repo:
            continue  # the repository itself is no package of it
        if p not in out:
            out.append(p)
    return out


def changes(project: Project) -> list[Json]:
    require_index(project)
    if project.repo is None:
        raise UserError(f"cannot tell which repository {project.db} was built from; give --repo")
    return json_list(_engine().detect_changes(project.db, str(project.repo)))


def status(project: Project) -> Json:
    st = json_object(_engine().index_status(project.db))
    out = {"indexed": st["indexed"], "project": project.name, "db_path": project.db,
           "repo": str(project.repo) if project.repo else None,
           "node_count": st["node_count"], "edge_count": st["edge_count"]}
    if st["indexed"]:
        out["indexed_at"] = os.stat(project.db).st_mtime
        out["changed_since_index"] = (len(changes(project)) if project.repo is not None
                                      else None)
    return out


def projects() -> list[Json]:
    from vexlin import project

    return project.projects()


def delete(project: Project) -> bool:
    """Removes the database and what the last update recorded beside it (a
    state left alone would describe a graph that is gone)."""
    removed = bool(_py().delete_project(project.db))
    try:
        os.unlink(_engine().update_state_path(project.db))
    except FileNotFoundError:
        pass
    return removed
