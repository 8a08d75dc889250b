"""C definitions and calls as libclang (the PyPI package, pinned in the test
extras) sees them, beside those a product index of the same tree records.
Used by the tests and by bench/c_definitions.py and bench/c_calls.py.

Every .c and .h file is parsed as a translation unit of its own, with -I
for each folder of the tree that holds a header (so the oracle finds the
tree's headers whatever flags the build would give), and only the cursors
located in that file are read.

Definitions are named the way the product names C definitions (the names
are a convention; which declarations are definitions, their kinds, lines
and nesting are libclang's):
  function definitions (not prototypes)      f           Function
  struct/union definitions with a tag        tag         Struct
  enum definitions with a tag                tag         Enum
  typedef of a body without a tag            name        Struct / Enum
  typedef naming the tag it defines or names (typedef struct T T)  nothing
  any other typedef                          name        Class
  inside a function f                        f.name
  the second and later of one name in a file  name@LINE

Calls: every CALL_EXPR of a file whose referenced cursor is a function,
as (caller file, caller's first line, callee file, callee's first line).
The callee is the definition libclang knows in the same translation unit
(a function of the file or of a header it includes); for a function with
external linkage defined in another file, the one definition with external
linkage of that name in the tree (the linker's choice; several: no answer).
"""

import ctypes
import os
import pathlib
import re
import subprocess
from collections import defaultdict
from dataclasses import dataclass, field

import clang.cindex as ci

K = ci.CursorKind
TAGS = {K.STRUCT_DECL: "Struct", K.UNION_DECL: "Struct", K.ENUM_DECL: "Enum"}


def _has_tag(cursor: ci.Cursor) -> bool:
    """Whether a struct/union/enum is written with a tag name (libclang
    spells an untagged body with its typedef's name or "(unnamed ...)")."""
    tokens = [t.spelling for t in cursor.get_tokens()][:3]
    return len(tokens) >= 2 and tokens[1] == cursor.spelling and tokens[1] != "{"


def _tag_of(t: ci.Type) -> ci.Cursor | None:
    """The struct/union/enum a typedef's written type names directly (no
    pointer, array or function around it)."""
    if t.kind == ci.TypeKind.ELABORATED:
        t = t.get_named_type()
    if t.kind not in (ci.TypeKind.RECORD, ci.TypeKind.ENUM):
        return None
    d = t.get_declaration()
    return d if d.kind in TAGS else None


class _RangeList(ctypes.Structure):
    _fields_ = [("count", ctypes.c_uint), ("ranges", ctypes.POINTER(ci.SourceRange))]


def _skipped_lines(tu: ci.TranslationUnit, path: str) -> list[tuple[int, int]]:
    """The line ranges the preprocessor skipped in a file (a branch of an
    #if not taken), through libclang's clang_getSkippedRanges."""
    lib = ci.conf.lib
    lib.clang_getSkippedRanges.argtypes = [ci.TranslationUnit, ci.File]
    lib.clang_getSkippedRanges.restype = ctypes.POINTER(_RangeList)
    lib.clang_disposeSourceRangeList.argtypes = [ctypes.POINTER(_RangeList)]
    ranges = lib.clang_getSkippedRanges(tu, tu.get_file(path))
    try:
        r = ranges.contents
        return [(r.ranges[i].start.line, r.ranges[i].end.line) for i in range(r.count)]
    finally:
        lib.clang_disposeSourceRangeList(ranges)


@dataclass
class FileReport:
    definitions: list[tuple[str, str, str, int, int]] = field(default_factory=list)
    # definitions a macro makes (their name is not written in the file)
    macro_made: list[tuple[str, str, str, int, int]] = field(default_factory=list)
    skipped: list[tuple[int, int]] = field(default_factory=list)
    # (caller line, referenced cursor, whether the callee's name is written
    # at the call rather than made by a macro's expansion) per call
    calls: list[tuple[int, ci.Cursor, bool]] = field(default_factory=list)
    external: list[tuple[str, int]] = field(default_factory=list)  # (name, first line)


def include_args(root: str, rel_paths: list[str]) -> list[str]:
    # Every folder holding a header, and the folders above it (for
    # includes written with a folder, `#include <lib/api.h>`).
    dirs = set()
    for p in rel_paths:
        if p.endswith(".h"):
            d = os.path.dirname(p)
            while d:
                dirs.add(d)
                d = os.path.dirname(d)
    return (["-x", "c", "-std=gnu11", "-isystem", _compiler_headers(), f"-I{root}"]
            + [f"-I{os.path.join(root, d)}" for d in sorted(dirs)])


def _compiler_headers() -> str:
    """The C compiler's own headers (stddef.h, stdarg.h): libclang's wheel
    carries none, and the system's headers need them."""
    done = subprocess.run(["gcc", "-print-file-name=include"], capture_output=True, text=True,
                          check=True)
    return done.stdout.strip()


def _in_file(c: ci.Cursor, path: str) -> bool:
    return c.location.file is not None and c.location.file.name == path


def read_file(index: ci.Index, root: str, rel: str, args: list[str]) -> FileReport:
    path = os.path.join(root, rel)
    tu = index.parse(path, args=args,
                     options=ci.TranslationUnit.PARSE_DETAILED_PROCESSING_RECORD)
    report = FileReport(skipped=_skipped_lines(tu, path))
    seen: set[tuple[str, int, int]] = set()
    names: dict[str, int] = defaultdict(int)

    def add(name: str, label: str, c: ci.Cursor, extent: ci.SourceRange, fn: str | None) -> None:
        key = (name, c.location.line, c.location.column)
        if key in seen:
            return
        seen.add(key)
        qn = f"{fn}.{name}" if fn else name
        d = (rel, qn, label, extent.start.line, extent.end.line)
        if name not in {t.spelling for t in c.get_tokens()}:
            report.macro_made.append(d)
            return
        names[qn] += 1
        if names[qn] > 1:
            d = (rel, f"{qn}@{extent.start.line}", label, extent.start.line, extent.end.line)
        report.definitions.append(d)

    def walk(c: ci.Cursor, fn: str | None, caller: int) -> None:
        for ch in c.get_children():
            if not _in_file(ch, path):
                continue
            k = ch.kind
            if k == K.FUNCTION_DECL and ch.is_definition():
                add(ch.spelling, "Function", ch, ch.extent, None)
                if ch.linkage == ci.LinkageKind.EXTERNAL:
                    report.external.append((ch.spelling, ch.extent.start.line))
                walk(ch, ch.spelling, ch.extent.start.line)
                continue
            if k in TAGS and ch.is_definition() and _has_tag(ch):
                add(ch.spelling, TAGS[k], ch, ch.extent, fn)
            elif k == K.TYPEDEF_DECL:
                tag = _tag_of(ch.underlying_typedef_type)
                if tag is None:
                    add(ch.spelling, "Class", ch, ch.extent, fn)
                elif not _has_tag(tag):
                    add(ch.spelling, TAGS[tag.kind], ch, ch.extent, fn)
                elif tag.spelling != ch.spelling:
                    add(ch.spelling, "Class", ch, ch.extent, fn)
            elif k == K.CALL_EXPR:
                ref = ch.referenced
                if ref is not None and ref.kind == K.FUNCTION_DECL:
                    written = ref.spelling in {t.spelling for t in ch.get_tokens()}
                    report.calls.append((caller, ref, written))
            walk(ch, fn, caller)

    walk(tu.cursor, None, 0)
    return report


def c_files(root: str) -> list[str]:
    out = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(".")]
        for f in filenames:
            if f.endswith((".c", ".h")):
                out.append(os.path.relpath(os.path.join(dirpath, f), root))
    return sorted(out)


def oracle(root: str, rel_paths: list[str]) -> tuple[set, set, set, dict]:
    """(definitions, calls, the calls among them whose callee's name is
    written at the call, {path: FileReport}) of the files, as the module's
    docstring says."""
    index = ci.Index.create()
    args = include_args(root, rel_paths)
    reports = {rel: read_file(index, root, rel, args) for rel in rel_paths}
    external: dict[str, list[tuple[str, int]]] = defaultdict(list)
    for rel, r in reports.items():
        for name, line in r.external:
            external[name].append((rel, line))
    root_prefix = str(pathlib.Path(root).resolve()) + os.sep
    defs, calls, written_calls = set(), set(), set()
    for rel, r in reports.items():
        defs.update(r.definitions)
        for caller, ref, written in r.calls:
            target = _target(ref, root_prefix, external)
            if target is not None and caller:
                calls.add((rel, caller) + target)
                if written:
                    written_calls.add((rel, caller) + target)
    return defs, calls, written_calls, reports


def _target(ref: ci.Cursor, root_prefix: str,
            external: dict[str, list[tuple[str, int]]]) -> tuple[str, int] | None:
    d = ref.get_definition()
    if d is not None and d.location.file is not None:
        p = str(pathlib.Path(d.location.file.name).resolve())
        if p.startswith(root_prefix):
            return (p[len(root_prefix):], d.extent.start.line)
        return None
    if ref.linkage != ci.LinkageKind.EXTERNAL:
        return None
    found = external.get(ref.spelling, [])
    return found[0] if len(found) == 1 else None


def indexed(db: str, suffixes: tuple[str, ...] = (".c", ".h")) -> tuple[set, set, list[str]]:
    """The definitions and call edges of the C files of a product database
    in the oracle's forms (edges with their confidence and the lines of
    their calls), and those files."""
    import json

    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    defs, files = set(), []
    where = {}
    for n in graph["nodes"]:
        parts = n["qualified_name"].split("::", 2)
        if len(parts) != 3 or not parts[1].endswith(suffixes):
            continue
        if n["label"] == "File":
            files.append(parts[1])
            continue
        defs.add((parts[1], parts[2], n["label"], n["line_start"], n["line_end"]))
        where[n["qualified_name"]] = (parts[1], n["line_start"])
    calls = set()
    for e in graph["edges"]:
        if e["type"] == "CALLS" and e["source"] in where and e["target"] in where:
            props = e.get("properties", {})
            lines = tuple(int(x) for x in props.get("lines", props.get("line", "0")).split(","))
            calls.add(where[e["source"]] + where[e["target"]] + (e["confidence"], lines))
    return defs, calls, sorted(files)


def _plain(d: tuple) -> tuple:
    """A definition without the "@LINE" of a repeated name: which of the
    repeats is the first depends on which branches of an #if are read."""
    return (d[0], re.sub(r"@\d+$", "", d[1])) + tuple(d[2:])


def compare(db: str, root: str) -> dict:
    """Ours against the oracle's, on the code libclang compiles: our
    definitions and calls inside a skipped #if branch, and the oracle's
    definitions that a macro makes, are counted apart, not compared."""
    ours, our_calls, files = indexed(db)
    theirs, their_calls, their_written, reports = oracle(root, files)

    def skipped(path: str, line: int) -> bool:
        return any(a < line <= b for a, b in reports[path].skipped)

    in_skipped = {d for d in ours if skipped(d[0], d[3])}
    # A definition whose written name a macro replaces (flex's yy prefix):
    # libclang names it by the replacement.
    made = {(d[0], d[3], d[4]) for r in reports.values() for d in r.macro_made}
    renamed = {d for d in ours - in_skipped if (d[0], d[3], d[4]) in made}
    ours = {_plain(d) for d in ours - in_skipped - renamed}
    theirs = {_plain(d) for d in theirs}
    common = ours & theirs
    # An edge all of whose calls sit in skipped branches (or whose caller or
    # callee does) is no edge libclang could see.
    calls_skipped = {c for c in our_calls
                     if skipped(c[0], c[1]) or skipped(c[2], c[3])
                     or all(skipped(c[0], line) for line in c[5])}
    edges = {c[:4] for c in our_calls - calls_skipped}
    right = edges & their_calls
    return {
        "files": len(files),
        "oracle": len(theirs),
        "ours": len(ours),
        "ours_in_skipped_code": len(in_skipped),
        "oracle_macro_made": sum(len(r.macro_made) for r in reports.values()),
        "ours_renamed_by_macro": len(renamed),
        "found": len(common) / len(theirs) if theirs else 1.0,
        "confirmed": len(common) / len(ours) if ours else 1.0,
        "missing": sorted(theirs - ours),
        "extra": sorted(ours - theirs),
        "oracle_calls": len(their_calls),
        "our_calls": len(edges),
        "our_calls_in_skipped_code": len(calls_skipped),
        "precision": len(right) / len(edges) if edges else 1.0,
        "recall": len(right) / len(their_calls) if their_calls else 1.0,
        "oracle_written_calls": len(their_written),
        "recall_written": len(edges & their_written) / len(their_written) if their_written else 1.0,
        "wrong_calls": sorted(edges - their_calls),
        "missed_calls": sorted(their_calls - edges),
        "by_confidence": {c: sum(1 for e in our_calls if e[4] == c)
                          for c in sorted({e[4] for e in our_calls})},
    }
