"""The questions the command line and the server ask, as plain data.

Each function takes a resolved Project and returns lists and dicts built from
the engine's JSON; rendering is someone else's job. Nothing here prints.
"""

from __future__ import annotations

import json
import os

from vexlin import symbols
from vexlin.project import CACHE_DIR, Project, UserError, require_index

# Calls (and the reverse view of them) are what "callers" and "callees" mean.
CALL_TYPES = ("CALLS",)

LANGUAGES = {"py": "Python", "pyi": "Python", "js": "JavaScript", "mjs": "JavaScript",
             "cjs": "JavaScript", "jsx": "JavaScript", "ts": "TypeScript", "mts": "TypeScript",
             "cts": "TypeScript", "tsx": "TSX", "go": "Go",
             "java": "Java"}


def _engine():
    from vexlin import _engine

    return _engine


def _py():
    import vexlin_py

    return vexlin_py


def search(project: Project, query: str, *, label: str | None = None,
           pattern: str | None = None, exclude_entry_points: bool = False,
           relationship: str | None = None, max_degree: int | None = None,
           limit: int = 50) -> list[dict]:
    require_index(project)
    return json.loads(_py().search_nodes(
        project.db, query, label=label, limit=limit, name_pattern=pattern,
        max_degree=max_degree, exclude_entry_points=exclude_entry_points,
        relationship=relationship))


def neighbourhood(project: Project, qualified_name: str, *, direction: str, depth: int,
                  edge_types: tuple[str, ...] | None, max_nodes: int = 500) -> dict:
    return json.loads(_engine().neighbourhood(project.db, qualified_name, direction, depth,
                                              list(edge_types) if edge_types else None,
                                              max_nodes))


def fan(project: Project, symbol: str, *, direction: str, depth: int = 1,
        body: bool = False, max_nodes: int = 500) -> dict:
    """Callers (direction "in") or callees ("out") of a symbol over CALLS
    edges: {"symbol": node, "steps": [...], "truncated": bool}; each step
    carries the edge that reached it, and its source when body is set."""
    require_index(project)
    start = symbols.resolve(project.db, symbol)
    hood = neighbourhood(project, start["qualified_name"], direction=direction, depth=depth,
                         edge_types=CALL_TYPES, max_nodes=max_nodes)
    steps = hood["steps"][1:]
    if body:
        for step in steps:
            step["body"] = source_of(project, step["node"], context=0)
    return {"symbol": start, "steps": steps, "truncated": hood["truncated"]}


def source_of(project: Project, node: dict, context: int = 0) -> dict | None:
    """The snippet object for a node, None when it has no readable source."""
    if project.repo is None or not node.get("file_path"):
        return None
    try:
        text = _py().get_snippet(project.db, node["qualified_name"], str(project.repo), context)
    except RuntimeError:
        return None
    return json.loads(text)


def show(project: Project, symbol: str, context: int = 3) -> dict:
    require_index(project)
    node = symbols.resolve(project.db, symbol)
    if project.repo is None:
        raise UserError(f"cannot tell where the sources of {project.db} are; give --repo")
    try:
        snippet = json.loads(_py().get_snippet(project.db, node["qualified_name"],
                                               str(project.repo), context))
    except RuntimeError as e:
        raise UserError(f"{node['file_path']}: {e}") from None
    if snippet is None:
        raise UserError(f"{node['qualified_name']} has no source lines (a {node['label']})")
    return {"node": node, "snippet": snippet}


def path(project: Project, source: str, target: str, max_depth: int = 5) -> dict:
    require_index(project)
    start = symbols.resolve(project.db, source)
    end = symbols.resolve(project.db, target)
    steps = json.loads(_py().trace_path(project.db, start["qualified_name"],
                                        end["qualified_name"], max_depth))
    return {"from": start, "to": end, "steps": steps}


def stats(project: Project, hotspots: int = 10) -> dict:
    require_index(project)
    s = json.loads(_engine().graph_stats(project.db, hotspots))
    langs: dict[str, int] = {}
    for ext, n in s.pop("files_by_extension").items():
        name = LANGUAGES.get(ext, ext or "other")
        langs[name] = langs.get(name, 0) + n
    s["files_by_language"] = dict(sorted(langs.items(), key=lambda kv: -kv[1]))
    return s


def overview(project: Project, *, routes_limit: int = 50, hotspots: int = 10) -> dict:
    require_index(project)
    arch = json.loads(_py().get_architecture(project.db, project.name))
    s = stats(project, hotspots)
    routes = json.loads(_py().search_nodes(project.db, "", label="Route", limit=routes_limit))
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
        "routes": [{"qualified_name": r["qualified_name"], "name": r["name"],
                    "properties": r["properties"]} for r in routes],
    }


def _entry_points(project: Project, limit: int = 50) -> list[str]:
    """Where a program starts: functions named main (routes are listed on
    their own). The engine's architecture summary leaves this list empty."""
    found = json.loads(_py().search_nodes(project.db, "main", label="Function",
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
        if p not in out:
            out.append(p)
    return out


def changes(project: Project) -> list[dict]:
    require_index(project)
    if project.repo is None:
        raise UserError(f"cannot tell which repository {project.db} was built from; give --repo")
    return json.loads(_py().detect_changes(project.db, str(project.repo)))


def status(project: Project) -> dict:
    st = json.loads(_py().index_status(project.db))
    out = {"indexed": st["indexed"], "project": project.name, "db_path": project.db,
           "repo": str(project.repo) if project.repo else None,
           "node_count": st["node_count"], "edge_count": st["edge_count"]}
    if st["indexed"]:
        out["indexed_at"] = os.stat(project.db).st_mtime
    return out


def projects(cache_dir: str = CACHE_DIR) -> list[dict]:
    if not os.path.isdir(cache_dir):
        return []
    return json.loads(_py().list_projects(cache_dir))


def delete(project: Project) -> bool:
    """Removes the database and what the last update recorded beside it (a
    state left alone would describe a graph that is gone)."""
    removed = bool(_py().delete_project(project.db))
    try:
        os.unlink(_engine().update_state_path(project.db))
    except FileNotFoundError:
        pass
    return removed
