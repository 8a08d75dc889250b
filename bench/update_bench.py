#!/usr/bin/env python3
"""Times updates against a full index of the same repository, in one process.

Usage: .venv/bin/python bench/update_bench.py REPO [--counts 1,10,100,1000]
           [--repeat 3] [--init] [--plot FILE]

REPO is edited in place and put back: for each count k, k source files spread
over the repository get a new function appended (an edit that adds a node,
a containment edge and similarity candidates), then the same files are put
back. Each edit is followed by two updates, timed separately:

  given   _engine.update(REPO, changed=[the k paths])   as a watcher calls it
  walked  _engine.update(REPO)                          walk and stamp check

(the put-back is the walked one, so every update has exactly k files
changed). --init edits methods named __init__ instead of appending (Python
files only: a line is added to the body of the first __init__ of each file).
First, the reference: _engine.index(REPO) (a full run, no update state) and
_engine.update(REPO, full=True) (a full run that also writes the state).
Prints a table of medians; with --plot, also draws update time against files
changed (matplotlib, which bench/run installs).
"""
import argparse
import json
import os
import re
import statistics
import sys
import time


def timed(fn):
    started = time.perf_counter()
    out = fn()
    return (time.perf_counter() - started) * 1000, out


def source_files(repo, python_only):
    exts = (".py",) if python_only else (".py", ".js", ".ts", ".tsx")
    found = []
    for top, dirs, files in os.walk(repo):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for f in sorted(files):
            if f.endswith(exts) and not f.startswith("test_") and ".test." not in f:
                found.append(os.path.join(top, f))
    return found


INIT = re.compile(r"^( *)def __init__\(self[^)]*\):[^\n]*\n", re.M)


def edited(path, text, serial, init):
    if init:
        m = INIT.search(text)
        if m is None:
            return None
        indent = m.group(1) + "    "
        return text[:m.end()] + f"{indent}self._vx_bench_{serial} = {serial}\n" + text[m.end():]
    if path.endswith(".py"):
        return text + f"\n\ndef vx_bench_added_{serial}():\n    return {serial}\n"
    return text + f"\nexport function vxBenchAdded{serial}() {{ return {serial}; }}\n"


def pick(files, k, init):
    # Spread over the repository, so that a batch touches many modules.
    step = max(1, len(files) // k)
    chosen = []
    for path in files[::step]:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
        if edited(path, text, 0, init) is not None:
            chosen.append((path, text))
        if len(chosen) == k:
            break
    return chosen


def write(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repo")
    ap.add_argument("--counts", default="1,10,100,1000")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--init", action="store_true")
    ap.add_argument("--plot")
    ap.add_argument("--json")
    args = ap.parse_args()
    from vexlin import _engine

    repo = os.path.abspath(args.repo)
    counts = [int(c) for c in args.counts.split(",")]
    db = _engine.database_path(repo)
    full_ms, _ = timed(lambda: _engine.index(repo))
    rebuild_ms, doc = timed(lambda: json.loads(_engine.update(repo, full=True)))
    files = source_files(repo, args.init)
    print(f"{repo}: {doc['files_total']} files, {doc['node_count']} nodes, "
          f"{doc['edge_count']} edges")
    db_mb = os.path.getsize(db) / 1e6
    state_mb = os.path.getsize(_engine.update_state_path(db)) / 1e6
    print(f"full index {full_ms:.0f} ms; full rebuild with state {rebuild_ms:.0f} ms; "
          f"database {db_mb:.1f} MB, update state {state_mb:.1f} MB "
          f"({100 * state_mb / db_mb:.0f}%)")
    rows = []
    serial = 0
    for k in counts:
        chosen = pick(files, k, args.init)
        if len(chosen) < k:
            print(f"only {len(chosen)} files to edit for k={k}; skipped")
            continue
        given, walked = [], []
        for _ in range(args.repeat):
            # mtimes in whole seconds: wait so every edit changes the stamp.
            time.sleep(1.05)
            for path, text in chosen:
                serial += 1
                write(path, edited(path, text, serial, args.init))
            ms, d = timed(lambda: json.loads(
                _engine.update(repo, changed=[p for p, _ in chosen])))
            assert d["mode"] == "update" and d["files_changed"] == k, d
            given.append(ms)
            time.sleep(1.05)
            for path, text in chosen:
                write(path, text)
            ms, d = timed(lambda: json.loads(_engine.update(repo)))
            assert d["mode"] == "update" and d["files_changed"] == k, d
            walked.append(ms)
        row = {"files": k, "given_ms": statistics.median(given),
               "walked_ms": statistics.median(walked)}
        rows.append(row)
        print(f"{k:>6} files  given {row['given_ms']:8.1f} ms  walked {row['walked_ms']:8.1f} ms"
              f"  (full index / walked = {full_ms / row['walked_ms']:.1f})")
    result = {"repo": repo, "full_index_ms": full_ms, "rebuild_with_state_ms": rebuild_ms,
              "database_mb": db_mb, "state_mb": state_mb, "rows": rows,
              "nodes": doc["node_count"], "edges": doc["edge_count"]}
    if args.json:
        with open(args.json, "w") as f:
            json.dump(result, f, indent=1)
    if args.plot and rows:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(6, 4))
        ks = [r["files"] for r in rows]
        ax.plot(ks, [r["given_ms"] for r in rows], "o-", label="update, paths given")
        ax.plot(ks, [r["walked_ms"] for r in rows], "s-", label="update, tree walked")
        ax.axhline(full_ms, color="grey", ls="--", label="full index")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("files changed")
        ax.set_ylabel("ms")
        ax.set_title(f"{os.path.basename(repo)}: {doc['files_total']:,} files")
        ax.legend()
        fig.tight_layout()
        fig.savefig(args.plot, dpi=110)
    return 0


if __name__ == "__main__":
    sys.exit(main())
