"""What a change reaches: the callers of a symbol to a depth, the
definitions a diff touches, and the test files that cover them.

A test file is one the graph links to the code it tests (a TESTS_FILE edge
from it) or one named as test runners name them (test_*.py, *_test.py,
*.test.ts, *.spec.js, a tests/ or __tests__/ folder). The tests of a set of
definitions are the test files among their callers (a test calls what it
tests), the sources of TESTS edges to them, and the sources of TESTS_FILE
edges to the files that hold them.
"""

from __future__ import annotations

import os
import re
import subprocess

from vexlin import queries, symbols
from vexlin.project import Json, Project, UserError, require_index

_TEST_NAME = re.compile(r"(^|/)(tests?|__tests__)/|(^|/)test_[^/]*\.py$|_test\.py$"
                        r"|\.(test|spec)\.[cm]?[jt]sx?$")
_DEFINITIONS = {"Function", "Method", "Class", "Interface", "Enum", "Struct", "Variable",
                "Test"}


def is_test_path(rel: str) -> bool:
    return bool(_TEST_NAME.search(rel))


def _file_node(project: Project, rel: str) -> str:
    return f"{project.name}::{rel}::__file__"


def definitions_in(project: Project, rel: str) -> list[Json]:
    """The definitions a file holds (one key lookup and its edges)."""
    hood = queries.neighbourhood(project, _file_node(project, rel), direction="out", depth=1,
                                 edge_types=("CONTAINS_FILE",), max_nodes=100_000)
    return [st["node"] for st in hood["steps"][1:] if st["node"]["label"] in _DEFINITIONS]


def _callers(project: Project, qualified_name: str, depth: int) -> list[Json]:
    hood = queries.neighbourhood(project, qualified_name, direction="in", depth=depth,
                                 edge_types=queries.CALL_TYPES, max_nodes=100_000)
    steps: list[Json] = hood["steps"][1:]
    return steps


def _relative(project: Project, path: str) -> str:
    """File nodes keep the path the walk took (absolute); definitions the
    repository's relative one."""
    if project.repo and os.path.isabs(path):
        return os.path.relpath(path, project.repo)
    return path


def tests_of(project: Project, nodes: list[Json]) -> list[str]:
    """The test files that cover these definitions (see the module's text)."""
    files = {_relative(project, n["file_path"]) for n in nodes if n.get("file_path")}
    found = {f for f in files if is_test_path(f)}
    hoods = queries.neighbourhoods(project, [n["qualified_name"] for n in nodes],
                                   direction="in", depth=1, edge_types=("TESTS",),
                                   max_nodes=10_000, edges=False)
    hoods += queries.neighbourhoods(project, [_file_node(project, rel) for rel in files],
                                    direction="in", depth=1, edge_types=("TESTS_FILE",),
                                    max_nodes=10_000, edges=False)
    for hood in hoods:
        found.update(_relative(project, st["node"]["file_path"]) for st in hood["steps"][1:]
                     if st["node"].get("file_path"))
    return sorted(found)


def _by_file(steps: list[Json]) -> dict[str, list[Json]]:
    out: dict[str, list[Json]] = {}
    for st in steps:
        out.setdefault(st["node"].get("file_path") or "", []).append(st)
    return dict(sorted(out.items()))


def impact(project: Project, symbol: str, depth: int = 3) -> Json:
    """Who is affected when symbol changes: its callers to depth, by file,
    and the test files that cover it or them."""
    require_index(project)
    start = queries.handler_of(project, symbols.resolve(project.db, symbol))
    steps = _callers(project, start["qualified_name"], depth)
    return {"symbol": start, "depth": depth, "callers": len(steps),
            "by_file": _by_file(steps),
            "tests": tests_of(project, [start] + [st["node"] for st in steps])}


def _git(repo: str, *args: str) -> str:
    try:
        done = subprocess.run(["git", "-C", repo, *args], capture_output=True, timeout=60,
                              check=False)
    except OSError as e:
        raise UserError(f"cannot run git: {e.strerror}") from None
    if done.returncode != 0:
        first = done.stderr.decode(errors="replace").strip().split("\n", 1)[0]
        raise UserError(f"git {' '.join(args)}: {first}")
    return os.fsdecode(done.stdout)


_HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@", re.M)


def changed_lines(repo: str, ref: str | None) -> dict[str, list[tuple[int, int]] | None]:
    """Changed files of a diff, each with the line ranges changed in its
    current text (None: the whole file, for one new to git). ref None: the
    working tree against HEAD, untracked files included; "A..B": a range."""
    args = ["diff", "-U0", "--no-color", "--no-ext-diff", "--no-renames"]
    out: dict[str, list[tuple[int, int]] | None] = {}
    text = _git(repo, *args, ref if ref else "HEAD", "--")
    for chunk in re.split(r"^diff --git ", text, flags=re.M)[1:]:
        m = re.search(r"^\+\+\+ b/(.*)$", chunk, re.M)
        if m is None:
            continue  # deleted: its definitions are gone from the graph too
        ranges = out.setdefault(m.group(1), [])
        for h in _HUNK.finditer(chunk):
            start, count = int(h.group(1)), int(h.group(2) or "1")
            # A pure deletion (count 0) touches the line it happened after.
            if ranges is not None:
                ranges.append((max(start, 1), max(start + count - 1, start, 1)))
    if ref is None:
        for rel in _git(repo, "ls-files", "--others", "--exclude-standard", "-z").split("\0"):
            if rel:
                out[rel] = None
    return out


def _touched(defs: list[Json], ranges: list[tuple[int, int]] | None) -> list[Json]:
    if ranges is None:
        return defs
    hit = [d for d in defs if any(d["line_start"] <= b and a <= d["line_end"]
                                  for a, b in ranges)]
    # A method's change is the method's, not its whole class's.
    return [d for d in hit if not any(
        o is not d and d["line_start"] <= o["line_start"] and o["line_end"] <= d["line_end"]
        and (o["line_start"], o["line_end"]) != (d["line_start"], d["line_end"]) for o in hit)]


def affected(project: Project, files: list[str] | None = None, diff: str | None = None,
             depth: int = 2) -> Json:
    """The definitions changed (in files, whole; else in the diff against
    diff, or in the working tree), their callers to depth, and the test
    files to run: those linked to the changed files, those that call (or
    TESTS-name) the changed definitions within depth, and changed tests."""
    require_index(project)
    if project.repo is None:
        raise UserError(f"cannot tell which repository {project.db} was built from; give --repo")
    repo = project.repo
    if files:
        lines: dict[str, list[tuple[int, int]] | None] = {}
        for f in files:
            full = os.path.realpath(f)
            rel = os.path.relpath(full, repo)
            if rel.startswith(".."):
                raise UserError(f"{f}: not in the repository {repo}")
            lines[rel] = None
    else:
        lines = changed_lines(repo, diff)
    return affected_lines(project, lines, depth)


def session_lines(project: Project, paths: list[str]) -> dict[str, list[tuple[int, int]] | None]:
    """Line ranges for files known to have changed: the work tree's diff
    against HEAD where git has one, else the whole file."""
    assert project.repo is not None
    try:
        diff = changed_lines(project.repo, None)
    except UserError:  # no git, or no commit yet
        diff = {}
    return {p: diff.get(p) for p in paths}


def affected_lines(project: Project, lines: dict[str, list[tuple[int, int]] | None],
                   depth: int = 2) -> Json:
    """affected() for files and their changed line ranges (None: whole)."""
    assert project.repo is not None
    repo = project.repo
    # Two engine calls: the changed files' neighbourhoods, then the changed
    # definitions' callers, each a walk per start read under one lock (a
    # diff of a thousand files stays a few thousand key lookups).
    changed: list[Json] = []
    tests: set[str] = set()
    rels = sorted(lines)
    file_hoods = queries.neighbourhoods(project, [_file_node(project, rel) for rel in rels],
                                        direction="both", depth=1,
                                        edge_types=("CONTAINS_FILE", "TESTS_FILE"),
                                        max_nodes=100_000, edges=False)
    for rel, hood in zip(rels, file_hoods, strict=True):
        ranges = lines[rel]
        file_qn = _file_node(project, rel)
        defs = []
        for st in hood["steps"][1:]:
            n, via = st["node"], st["via"]
            if via["type"] == "CONTAINS_FILE" and via["source"] == file_qn \
                    and n["label"] in _DEFINITIONS:
                defs.append(n)
            elif via["type"] == "TESTS_FILE" and via["target"] == file_qn and n.get("file_path"):
                tests.add(_relative(project, n["file_path"]))
        changed += _touched(defs, ranges)
    seen = {d["qualified_name"] for d in changed}
    callers: list[Json] = []
    # Callers and the tests that name them (TESTS), to depth.
    caller_hoods = queries.neighbourhoods(project, [d["qualified_name"] for d in changed],
                                          direction="in", depth=depth,
                                          edge_types=(*queries.CALL_TYPES, "TESTS"),
                                          max_nodes=100_000, edges=False)
    for hood in caller_hoods:
        for st in hood["steps"][1:]:
            if st["node"]["qualified_name"] not in seen:
                seen.add(st["node"]["qualified_name"])
                callers.append(st)
    tests.update(_relative(project, n["file_path"])
                 for n in changed + [st["node"] for st in callers]
                 if n.get("file_path") and is_test_path(_relative(project, n["file_path"])))
    # A changed test file is itself to run.
    tests.update(rel for rel in lines if is_test_path(rel) and os.path.exists(
        os.path.join(repo, rel)))
    return {"files": sorted(lines), "changed": changed, "callers": callers,
            "tests": sorted(tests)}
