#!/usr/bin/env python3
"""Scores the JavaScript/TypeScript call edges of both rule sets against the
TypeScript language service.

Usage: python bench/javascript_calls.py REPO [REPO ...] [--json OUT]

Needs the installed vexlin package, Node, and bench/'s own npm packages
(`npm ci` in bench/, which installs the pinned `typescript`). Each REPO is
indexed twice, with vexlin_py's rules (index_repository) and with the
product's (vexlin._engine.index); both write the same database path, one
after the other.

The oracle (bench/javascript_oracle.js): every call site of every
JavaScript/TypeScript file the index took, and the language service's
goto-definition on the called name. A site counts when the service names
exactly one function, method, class or constructor defined in the
repository (not in node_modules, not a declaration file); its expected edge
is (caller, callee, line of the called name), the caller being the
innermost named definition around the call, or the file at its top (calls
in anonymous callbacks belong to the definition around them).

Names: a definition the oracle finds is named by the product's node of the
same name starting at one of its lines (so the oracle follows the product's
naming where the product has the definition); otherwise by the oracle's own
dotted chain, which then counts as a miss.

Scoring is the Python oracle's (bench/calls_oracle.py): edges whose every
call is at a site the service answers nothing for are not judged; pairs and
triples; precision per confidence level, recall over the expected pairs.
"""
import argparse
import collections
import json
import pathlib
import subprocess
import sys
import tempfile

from calls_oracle import edges, index_both, pct, score

EXTENSIONS = (".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx", ".mts", ".cts")
ORACLE = pathlib.Path(__file__).resolve().parent / "javascript_oracle.js"


def definitions(graph, project):
    """(file, line_start, name) -> qualified name tail."""
    out = {}
    cut = len(project) + 2
    for n in graph["nodes"]:
        if n["file_path"] and n["label"] not in ("File", "Folder", "Project"):
            out.setdefault((n["file_path"], n["line_start"], n["name"]),
                           n["qualified_name"][cut:])
    return out


def named(defs, file, chain, lines):
    last = chain.rsplit(".", 1)[-1]
    for line in lines:
        qn = defs.get((file, line, last))
        if qn is not None:
            return qn
    return f"{file}::{chain}"


def run_oracle(root: pathlib.Path, graph):
    files = sorted(str(pathlib.Path(n["file_path"]).resolve().relative_to(root))
                   for n in graph["nodes"]
                   if n["label"] == "File" and n["name"].endswith(EXTENSIONS))
    with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
        json.dump(files, f)
        f.flush()
        out = subprocess.run(["node", str(ORACLE), str(root), f.name],
                             check=True, capture_output=True, text=True).stdout
    return json.loads(out), len(files)


def oracle(root: pathlib.Path, graph, project):
    defs = definitions(graph, project)
    found, nfiles = run_oracle(root, graph)
    expected = set()
    unknown = collections.defaultdict(set)
    outside = ambiguous = 0
    for s in found:
        c = s["caller"]
        source = (named(defs, s["file"], c["chain"], c["lines"]) if c
                  else f"{s['file']}::__file__")
        if s["status"] == "none":
            unknown[(source, s["called"])].add(s["line"])
            continue
        if s["status"] == "outside":
            outside += 1
            continue
        targets = {named(defs, t["file"], t["chain"], t["lines"]) for t in s["targets"]}
        if len(targets) > 1:
            ambiguous += 1
            continue
        expected.add((source, targets.pop(), s["line"]))
    return expected, unknown, len(found), outside, ambiguous, nfiles


def script_only(edge_list):
    return [e for e in edge_list if e[0].split("::")[0].endswith(EXTENSIONS)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("repos", nargs="+")
    ap.add_argument("--json")
    args = ap.parse_args()
    report = {}
    for repo in args.repos:
        root = pathlib.Path(repo).resolve()
        project = root.name
        engine, product, engine_s, product_s = index_both(str(root))
        expected, unknown, sites, outside, ambiguous, nfiles = oracle(root, product, project)
        result = {
            "files": nfiles, "call_sites": sites, "oracle_outside": outside,
            "oracle_ambiguous": ambiguous, "expected_triples": len(expected),
            "expected_pairs": len({(s, t) for s, t, _ in expected}),
            "oracle_no_answer": sum(len(v) for v in unknown.values()),
            "engine": score(script_only(edges(engine, project)), expected, unknown),
            "product": score(script_only(edges(product, project)), expected, unknown),
            "index_seconds": {"engine": round(engine_s, 3), "product": round(product_s, 3)},
        }
        report[project] = result
        print(f"\n### {project}\n")
        print(f"{nfiles} files, {sites} call sites; the language service names one definition "
              f"of the repository for {len(expected)} ({result['expected_pairs']} caller/callee "
              f"pairs); {outside} go outside it, {result['oracle_no_answer']} nowhere, "
              f"{ambiguous} to several.\n")
        print("| rules | JS/TS CALLS edges | not judged | pair precision | pair recall | "
              "triple precision | triple recall |")
        print("|---|---|---|---|---|---|---|")
        for name in ("engine", "product"):
            r = result[name]
            print(f"| {name} | {r['edges']} | {r['unjudged']} | {pct(r['pair_precision'])} "
                  f"| {pct(r['pair_recall'])} "
                  f"| {pct(r['triple_precision'])} | {pct(r['triple_recall'])} |")
        print("\n| rules | confidence | edges | right (pairs) | precision |")
        print("|---|---|---|---|---|")
        for name in ("engine", "product"):
            for conf, v in result[name]["by_confidence"].items():
                print(f"| {name} | {conf} | {v['edges']} | {v['right']} | "
                      f"{pct(v['right'] / max(1, v['edges']))} |")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    sys.exit(main())
