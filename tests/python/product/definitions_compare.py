"""What the languages' definition oracles share: reading an oracle's answer
(one JSON object a line: a definition, or a file it could not parse), the
definitions a product index recorded for one language's files, and the
comparison of the two as (path, qualified name without the project, label,
first line, last line). Each language's oracle module supplies the runner."""

import json
from collections.abc import Callable, Iterable

Definition = tuple[str, str, str, int, int]
Oracle = Callable[[str, list[str]], tuple[set[Definition], dict[str, str]]]


def read_oracle_lines(lines: Iterable[str]) -> tuple[set[Definition], dict[str, str]]:
    """The definitions an oracle printed, and the files it could not parse
    (path -> error)."""
    defs: set[Definition] = set()
    errors: dict[str, str] = {}
    for line in lines:
        d = json.loads(line)
        if "error" in d:
            errors[d["path"]] = d["error"]
        else:
            defs.add((d["path"], d["qualified_name"], d["label"], d["line_start"], d["line_end"]))
    return defs, errors


def indexed_definitions(db: str, suffixes: tuple[str, ...]) -> tuple[set[Definition], list[str]]:
    """The definitions of the files ending in `suffixes` in a product
    database, and those files."""
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    defs: set[Definition] = set()
    files: list[str] = []
    for n in graph["nodes"]:
        parts = n["qualified_name"].split("::", 2)
        if len(parts) != 3 or not parts[1].endswith(suffixes):
            continue
        if n["label"] == "File":
            files.append(parts[1])
        else:
            defs.add((parts[1], parts[2], n["label"], n["line_start"], n["line_end"]))
    return defs, sorted(files)


def compare(db: str, root: str, suffixes: tuple[str, ...], oracle: Oracle) -> dict:
    ours, files = indexed_definitions(db, suffixes)
    theirs, errors = oracle(root, files)
    # A file the language's own parser rejects has no oracle answer: left
    # out of both sides.
    ours = {d for d in ours if d[0] not in errors}
    common = ours & theirs
    return {
        "files": len(files),
        "unparsed_files": errors,
        "oracle": len(theirs),
        "ours": len(ours),
        "found": len(common) / len(theirs) if theirs else 1.0,
        "confirmed": len(common) / len(ours) if ours else 1.0,
        "missing": sorted(theirs - ours),
        "extra": sorted(ours - theirs),
    }
