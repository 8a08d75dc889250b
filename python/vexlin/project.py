"""Which repository and which database a command works on.

A repository is named by `--repo PATH` (default: the top of the work tree
around the current directory, else the current directory); its database is
where the engine's project-name rule puts it. `--db PATH` names a database
directly; the repository behind it is then read from its File nodes, which
store the paths the index run walked.
"""

from __future__ import annotations

import json
import os

CACHE_DIR = "/tmp/vexlin"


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


def database_path(repo: str) -> str:
    from vexlin import _engine

    return _engine.database_path(repo)


class Project:
    __slots__ = ("db", "repo")

    def __init__(self, db: str, repo: str | None):
        self.db = db
        self.repo = repo  # None: only a database was named and it holds no file

    @property
    def name(self) -> str:
        return os.path.splitext(os.path.basename(self.db))[0]


def resolve(repo_arg: str | None, db_arg: str | None) -> Project:
    if db_arg:
        db = os.path.abspath(db_arg)
        repo = os.path.realpath(repo_arg) if repo_arg else repo_of_database(db)
        return Project(db=db, repo=repo)
    repo = os.path.realpath(repo_arg) if repo_arg else default_repo()
    if not os.path.isdir(repo):
        raise UserError(f"{repo}: not a directory")
    return Project(db=database_path(repo), repo=repo)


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
    import vexlin_py

    files = json.loads(vexlin_py.search_nodes(db, "", label="File", limit=1))
    for node in files:
        qn, path = node["qualified_name"], node["file_path"] or ""
        parts = qn.split("::")
        if len(parts) < 3:
            continue
        rel = "::".join(parts[1:-1])
        if path.endswith("/" + rel) and path.startswith("/"):
            return path[: -len(rel) - 1]
    return None
