#!/usr/bin/env python3
"""Go call edges of a product index scored against go/types: every call in
a package that type-checks (for this machine's platform, its files as
go/build selects them) whose target go/types resolves to a function or
method declared in the tree. Calls are compared as (calling declaration,
called declaration, line of the call), declarations by file and first line.
Prints precision per confidence level and recall, and samples of each
difference.

    python3 bench/go_calls.py [--root DIR] [--show 20]

By default DIR is the Go distribution's sources (`go env GOROOT`/src).
"""
import argparse
import collections
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ORACLE = pathlib.Path(__file__).resolve().parent / "go_calls" / "oracle.go"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--root")
    ap.add_argument("--show", type=int, default=20)
    args = ap.parse_args()
    root = args.root or subprocess.run(["go", "env", "GOROOT"], capture_output=True, text=True,
                                       check=True).stdout.strip() + "/src"
    from vexlin import _engine

    _engine.index(root)
    graph = json.loads(_engine.export_graph(_engine.database_path(root)))
    where = {}
    dirs = set()
    for n in graph["nodes"]:
        parts = n["qualified_name"].split("::", 2)
        if len(parts) != 3 or not parts[1].endswith(".go"):
            continue
        where[n["qualified_name"]] = (parts[1], 0 if n["label"] == "File" else n["line_start"])
        if n["label"] == "File" and "testdata" not in parts[1].split("/"):
            dirs.add(os.path.dirname(parts[1]))
    ours = collections.defaultdict(set)  # confidence -> edges
    for e in graph["edges"]:
        if e["type"] != "CALLS" or e["source"] not in where or e["target"] not in where:
            continue
        props = e.get("properties", {})
        lines = props.get("lines", props.get("line", "0")).split(",")
        for line in lines:
            ours[e["confidence"]].add((*where[e["source"]], *where[e["target"]], int(line)))

    with tempfile.TemporaryDirectory() as tmp:
        binary = os.path.join(tmp, "oracle")
        subprocess.run(["go", "build", "-o", binary, str(ORACLE)], check=True, cwd=tmp,
                       env={**os.environ, "GO111MODULE": "off"})
        out = subprocess.run([binary, root, *sorted(dirs)], capture_output=True, text=True,
                             check=True).stdout
    theirs, files, failed = set(), set(), 0
    for line in out.splitlines():
        d = json.loads(line)
        if "file" in d:
            files.add(d["file"])
        elif "error" in d:
            failed += 1
        else:
            theirs.add((d["caller_file"], d["caller_line"], d["callee_file"], d["callee_line"],
                        d["line"]))
    print(f"packages type-checked: {len(dirs) - failed} of {len(dirs)} directories "
          f"({failed} with errors left out), files {len(files)}")
    print(f"oracle calls into the tree: {len(theirs)}")
    found = set()
    for confidence in sorted(ours, reverse=True):
        mine = {c for c in ours[confidence] if c[0] in files}
        right = mine & theirs
        found |= right
        print(f"confidence {confidence}: {len(mine)} edges-by-line, precision "
              f"{100 * len(right) / max(1, len(mine)):.2f}%")
        for c in sorted(mine - theirs)[:args.show]:
            print("   not in the oracle:", *c)
    print(f"recall {100 * len(found) / max(1, len(theirs)):.2f}% ({len(found)} of {len(theirs)})")
    for c in sorted(theirs - found)[:args.show]:
        print("   missed:", *c)


if __name__ == "__main__":
    main()
