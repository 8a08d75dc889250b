"""Which repository and which database a command works on.

A repository is named by `--repo PATH` (default: the top of the work tree
around the current directory, else the current directory). Its database
lives in the user's cache directory (`VEXLIN_CACHE_DIR`, else
`$XDG_CACHE_HOME/vexlin`, else `~/.cache/vexlin`; created readable by the
user alone), named by the folder's name and a short hash of its resolved
path, so two repositories that share a folder name never share a database.
`--db PATH` names a database directly; the repository behind it is then
read from its File nodes, which store the paths the index run walked.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
from typing import Any

# A JSON object as the engine's documents give it.
Json = dict[str, Any]


def json_object(text: str) -> Json:
    value = json.loads(text)
    if not isinstance(value, dict):
        raise RuntimeError(f"the engine answered {type(value).__name__}, not an object")
    return value


def json_list(text: str) -> list[Json]:
    value = json.loads(text)
    if not isinstance(value, list):
        raise RuntimeError(f"the engine answered {type(value).__name__}, not a list")
    return value

class UserError(Exception):
    """A failure the user can act on: printed as one line, exit status 1."""


# Paths are plain strings here: pathlib (and dataclasses) cost more to
# import than a whole query takes, and every command is a new process.


def work_tree_top(start: str) -> str | None:
    """The nearest directory at or above start holding `.git` (a directory
    for a plain clone, a file for a linked work tree or a submodule)."""
    d = start
    while True:
        if os.path.exists(os.path.join(d, ".git")):
            return d
        parent = os.path.dirname(d)
        if parent == d:
            return None
        d = parent


def default_repo() -> str:
    cwd = os.getcwd()
    return work_tree_top(cwd) or cwd


def cache_dir() -> str:
    """Where the product keeps its databases (see the module's text)."""
    chosen = os.environ.get("VEXLIN_CACHE_DIR")
    if chosen:
        return os.path.abspath(os.path.expanduser(chosen))
    xdg = os.environ.get("XDG_CACHE_HOME")
    # The XDG rule: a relative value is invalid and ignored.
    base = xdg if xdg and os.path.isabs(xdg) else os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "vexlin")


def ensure_cache_dir(directory: str) -> None:
    """Creates the cache directory, its missing parents too, readable and
    writable by the user alone (another local user can neither read nor
    replace a graph). One that already exists is left as it is: the engine
    refuses it when it is a link or another user's."""
    try:
        os.makedirs(directory, mode=0o700, exist_ok=True)
    except OSError as e:
        raise UserError(f"cannot create the cache directory {directory}: {e.strerror}") from None


def project_name(repo: str) -> str:
    """The name the graph's qualified names start with: the repository
    folder's own name (the whole path for the root)."""
    return os.path.basename(repo.rstrip("/")) or repo


_UNSAFE = re.compile(r"[^A-Za-z0-9._-]")


def database_path(repo: str, directory: str | None = None) -> str:
    """The database of a repository (its resolved path): the folder's name,
    kept to characters any file system takes, and 12 hexadecimal digits of a
    hash of the whole path."""
    real = os.path.realpath(repo)
    digest = hashlib.sha256(os.fsencode(real)).hexdigest()[:12]
    stem = _UNSAFE.sub("_", project_name(real))[:100].lstrip(".") or "repo"
    return os.path.join(directory or cache_dir(), f"{stem}-{digest}.grph")


class Project:
    __slots__ = ("db", "repo", "name")

    def __init__(self, db: str, repo: str | None, name: str | None = None):
        self.db = db
        self.repo = repo  # None: only a database was named and it holds no file
        if name is None:
            name = project_name(repo) if repo else os.path.splitext(os.path.basename(db))[0]
        self.name = name


def resolve(repo_arg: str | None, db_arg: str | None) -> Project:
    if db_arg:
        db = os.path.abspath(db_arg)
        repo = os.path.realpath(repo_arg) if repo_arg else repo_of_database(db)
        return Project(db=db, repo=repo)
    repo = os.path.realpath(repo_arg) if repo_arg else default_repo()
    if not os.path.isdir(repo):
        raise UserError(f"{repo}: not a directory")
    return Project(db=database_path(repo), repo=repo)


def projects() -> list[Json]:
    """Every database in the cache directory, with the repository each
    holds (None when it holds no file to tell)."""
    directory = cache_dir()
    if not os.path.isdir(directory):
        return []
    from vexlin import _engine

    found = json_list(_engine.list_projects(directory))
    for p in found:
        p["repo"] = repo_of_database(p["db_path"])
    return found


def require_index(project: Project) -> None:
    """Queries on a missing database would create an empty one: refuse first."""
    if not os.path.exists(project.db):
        where = f" for {project.repo}" if project.repo else ""
        raise UserError(f"no index{where} (looked for {project.db}); run `vexlin index` first")


def repo_of_database(db: str) -> str | None:
    """The repository a database was built from: a File node's stored path
    ends with its relative path, which its qualified name holds."""
    if not os.path.exists(db):
        return None
    from vexlin import _engine

    files = json_list(_engine.search_nodes(db, "", label="File", limit=1))
    for node in files:
        qn, path = node["qualified_name"], node["file_path"] or ""
        parts = qn.split("::")
        if len(parts) < 3:
            continue
        rel = "::".join(parts[1:-1])
        if path.endswith("/" + rel) and path.startswith("/"):
            return path[: -len(rel) - 1]
    return None
