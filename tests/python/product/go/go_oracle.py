"""Go definitions as go/ast sees them (definitions_oracle.go, run by the go
command) beside those a product index of the same tree records, compared
as (path, qualified name without the project, label, first line, last
line). Used by the tests and by bench/go_definitions.py."""

import json
import os
import pathlib
import subprocess
import tempfile

ORACLE = pathlib.Path(__file__).with_name("definitions_oracle.go")


def build_oracle(out_dir: str) -> str:
    binary = os.path.join(out_dir, "go_definitions_oracle")
    subprocess.run(["go", "build", "-o", binary, str(ORACLE)], check=True, cwd=out_dir,
                   capture_output=True, env={**os.environ, "GO111MODULE": "off"})
    return binary


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set, dict]:
    """The oracle's definitions, and the files it could not parse (path -> error)."""
    with tempfile.TemporaryDirectory() as tmp:
        binary = build_oracle(tmp)
        done = subprocess.run([binary, root], input="".join(p + "\n" for p in rel_paths),
                              capture_output=True, text=True, check=True)
    defs, errors = set(), {}
    for line in done.stdout.splitlines():
        d = json.loads(line)
        if "error" in d:
            errors[d["path"]] = d["error"]
        else:
            defs.add((d["path"], d["qualified_name"], d["label"], d["line_start"], d["line_end"]))
    return defs, errors


def indexed_definitions(db: str) -> tuple[set, list[str]]:
    """The definitions of the Go files in a product database, and those files."""
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    defs, files = set(), []
    for n in graph["nodes"]:
        parts = n["qualified_name"].split("::", 2)
        if len(parts) != 3 or not parts[1].endswith(".go"):
            continue
        if n["label"] == "File":
            files.append(parts[1])
        else:
            defs.add((parts[1], parts[2], n["label"], n["line_start"], n["line_end"]))
    return defs, sorted(files)


def compare(db: str, root: str) -> dict:
    ours, files = indexed_definitions(db)
    theirs, errors = oracle_definitions(root, files)
    # A file go/parser rejects has no oracle answer: left out of both sides.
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
