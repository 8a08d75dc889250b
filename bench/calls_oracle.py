#!/usr/bin/env python3
"""Scores the Python call edges of both rule sets against jedi.

Usage: python bench/calls_oracle.py REPO [REPO ...] [--json OUT]

Needs the installed vexlin package and jedi (pip install jedi==0.20.1).
Each REPO is indexed twice, with vexlin_py's rules (index_repository) and
with the product's (vexlin._engine.index); both write the same database
path, one after the other.

The oracle: every call in every Python file the index took, found with
Python's own `ast` (a bare decorator counts as a call of what it names); jedi's goto (following imports) on the called name
(the attribute's name for `a.b()`). A site counts when jedi names exactly
one target and that target is a function, method or class defined in the
repository; its expected edge is (caller, callee, line of the called name),
the caller being the innermost function or class around the call (a
decorator, a default value or a base class is evaluated in the scope around
its definition), or the file for a call at module level.

An edge whose every call is at a site jedi answers nothing for (no
definition at all: a pytest fixture it does not follow, say) is not
judged: it counts as neither right nor wrong, and the tables say how many.
The engine's edges have no lines: such an edge is left unjudged when its
caller has an unanswered call of the callee's name.

Product edges carry their lines, so they are compared as triples. The
engine's edges carry none, so both rule sets are also compared as pairs
(caller, callee): a pair is right when some expected triple has it.
Precision is given per confidence level; recall over the expected pairs
(and triples). Prints a markdown table per repository.
"""
import argparse
import ast
import collections
import json
import pathlib
import sys
import time

import vexlin_py
from vexlin import _engine


def scope_name(stack):
    return ".".join(stack)


class Sites(ast.NodeVisitor):
    """(line, column, caller) of every called name, columns 0-based."""

    def __init__(self):
        self.stack = []
        self.sites = []

    def _definition(self, node):
        # Decorators, defaults, annotations and bases are evaluated around
        # the definition.
        for d in node.decorator_list:
            # A bare decorator is a call of what it names.
            if isinstance(d, ast.Name):
                self.sites.append((d.lineno, d.col_offset, scope_name(self.stack), d.id))
            elif isinstance(d, ast.Attribute) and d.end_lineno is not None:
                self.sites.append((d.end_lineno, d.end_col_offset - len(d.attr),
                                   scope_name(self.stack), d.attr))
            self.visit(d)
        if isinstance(node, ast.ClassDef):
            for b in node.bases + node.keywords:
                self.visit(b)
        else:
            self.visit(node.args)
        self.stack.append(node.name)
        for stmt in node.body:
            self.visit(stmt)
        self.stack.pop()

    visit_FunctionDef = visit_AsyncFunctionDef = visit_ClassDef = _definition

    def _assignment(self, node):
        # A lambda bound to a name by a plain assignment is a function of
        # that name: the calls in its body start from it.
        target = node.targets[0] if isinstance(node, ast.Assign) and len(node.targets) == 1 \
            else getattr(node, "target", None)
        if isinstance(target, ast.Name) and isinstance(node.value, ast.Lambda):
            lam = node.value
            self.visit(lam.args)
            self.stack.append(target.id)
            self.visit(lam.body)
            self.stack.pop()
            return
        self.generic_visit(node)

    visit_Assign = visit_AnnAssign = _assignment

    def visit_Call(self, node):
        f = node.func
        if isinstance(f, ast.Name):
            self.sites.append((f.lineno, f.col_offset, scope_name(self.stack), f.id))
        elif isinstance(f, ast.Attribute) and f.end_lineno is not None:
            self.sites.append((f.end_lineno, f.end_col_offset - len(f.attr), scope_name(self.stack),
                               f.attr))
        self.generic_visit(node)


def index_both(root: str):
    db = _engine.database_path(root)
    t = time.perf_counter()
    vexlin_py.index_repository(root)
    engine_s = time.perf_counter() - t
    engine = json.loads(_engine.export_graph(db))
    t = time.perf_counter()
    _engine.index(root)
    product_s = time.perf_counter() - t
    product = json.loads(_engine.export_graph(db))
    return engine, product, engine_s, product_s


def definitions_by_line(graph, project):
    """(rel_path, line) -> qualified name tail, for functions, methods and classes."""
    out = {}
    for n in graph["nodes"]:
        if n["label"] in ("Function", "Method", "Class") and n["file_path"]:
            out.setdefault((n["file_path"], n["line_start"]), n["qualified_name"][len(project) + 2:])
    return out


def named_lambdas(tree):
    """Lines of the assignments that bind a lambda to a name."""
    out = set()
    for n in ast.walk(tree):
        if isinstance(n, ast.Assign) and len(n.targets) == 1:
            target = n.targets[0]
        elif isinstance(n, ast.AnnAssign):
            target = n.target
        else:
            continue
        if isinstance(target, ast.Name) and isinstance(n.value, ast.Lambda):
            out.add((target.id, n.lineno))
    return out


def oracle(root: pathlib.Path, graph, project):
    import jedi  # only this oracle needs it; the JavaScript one shares the scoring

    defs = definitions_by_line(graph, project)
    files = sorted(n["file_path"] for n in graph["nodes"]
                   if n["label"] == "File" and n["name"].endswith(".py"))
    files = [str(pathlib.Path(f).relative_to(root)) for f in files]
    # The repository's import roots as its own tests see them (a src/
    # layout is installed in development mode there).
    roots = [str(root / d) for d in ("src", "lib") if (root / d).is_dir()]
    jproject = jedi.Project(path=str(root), added_sys_path=roots, smart_sys_path=True)
    lambda_cache = {}

    def lambdas_of(rel):
        if rel not in lambda_cache:
            try:
                lambda_cache[rel] = named_lambdas(ast.parse((root / rel).read_text()))
            except (SyntaxError, UnicodeDecodeError, ValueError, OSError):
                lambda_cache[rel] = set()
        return lambda_cache[rel]

    expected = set()
    # Sites jedi answers nothing for: (caller, called name) -> lines.
    unknown = collections.defaultdict(set)
    sites = outside = ambiguous = 0
    for rel in files:
        path = root / rel
        try:
            text = path.read_text()
            tree = ast.parse(text)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        finder = Sites()
        finder.visit(tree)
        script = jedi.Script(text, path=str(path), project=jproject)
        for line, col, caller, called in finder.sites:
            sites += 1
            source = f"{rel}::{caller}" if caller else f"{rel}::__file__"
            try:
                found = script.goto(line, col, follow_imports=True)
            except Exception:  # jedi's own faults on odd code
                continue
            targets = set()
            for d in found:
                if d.module_path is None or d.line is None:
                    continue
                try:
                    target_rel = str(pathlib.Path(d.module_path).resolve().relative_to(root))
                except ValueError:
                    continue
                qn = defs.get((target_rel, d.line))
                if qn is None:
                    continue
                if d.type in ("function", "class"):
                    targets.add(qn)
                elif (d.type == "statement" and qn.rsplit("::", 1)[-1].rsplit(".", 1)[-1] == d.name
                      and (d.name, d.line) in lambdas_of(target_rel)):
                    targets.add(qn)  # a name bound to a lambda
            if not found:
                unknown[(source, called)].add(line)
                continue
            if not targets:
                outside += 1
                continue
            if len(targets) > 1:
                ambiguous += 1
                continue
            expected.add((source, targets.pop(), line))
    return expected, unknown, sites, outside, ambiguous


def edges(graph, project):
    out = []
    cut = len(project) + 2
    for e in graph["edges"]:
        if e["type"] != "CALLS":
            continue
        lines = e["properties"].get("lines", e["properties"].get("line", ""))
        out.append((e["source"][cut:], e["target"][cut:], e["confidence"],
                    [int(x) for x in lines.split(",")] if lines else []))
    return out


def python_only(edge_list):
    return [e for e in edge_list if e[0].split("::")[0].endswith(".py")]


def unjudged(source, target, lines, unknown):
    """Every call the edge stands for is at a site jedi answers nothing for
    (by line where the edge has lines, else by the called name)."""
    called = target.rsplit("::", 1)[-1].rsplit(".", 1)[-1]
    seen = unknown.get((source, called), set())
    if not seen:
        return False
    return all(line in seen for line in lines) if lines else True


def score(edge_list, expected, unknown):
    pairs = {(s, t) for s, t, _ in expected}
    by_conf = collections.defaultdict(lambda: [0, 0])
    right_pairs = set()
    skipped = 0
    judged = []
    for s, t, conf, lines in edge_list:
        ok = (s, t) in pairs
        if not ok and unjudged(s, t, lines, unknown):
            skipped += 1
            continue
        judged.append((s, t, conf, lines))
        by_conf[conf][0] += 1
        by_conf[conf][1] += ok
        if ok:
            right_pairs.add((s, t))
    triples = {(s, t, line) for s, t, _, lines in judged for line in lines}
    return {
        "edges": len(edge_list),
        "unjudged": skipped,
        "pair_precision": sum(v[1] for v in by_conf.values()) / max(1, len(judged)),
        "pair_recall": len(right_pairs) / max(1, len(pairs)),
        "triple_precision": (len(triples & expected) / len(triples)) if triples else None,
        "triple_recall": (len(triples & expected) / max(1, len(expected))) if triples else None,
        "by_confidence": {str(k): {"edges": v[0], "right": v[1]} for k, v in sorted(by_conf.items())},
    }


def pct(x):
    return "–" if x is None else f"{100 * x:.1f}%"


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
        expected, unknown, sites, outside, ambiguous = oracle(root, product, project)
        result = {
            "call_sites": sites, "oracle_outside_or_none": outside, "oracle_ambiguous": ambiguous,
            "expected_triples": len(expected),
            "expected_pairs": len({(s, t) for s, t, _ in expected}),
            "jedi_no_answer": sum(len(v) for v in unknown.values()),
            "engine": score(python_only(edges(engine, project)), expected, unknown),
            "product": score(python_only(edges(product, project)), expected, unknown),
            "index_seconds": {"engine": round(engine_s, 3), "product": round(product_s, 3)},
        }
        report[project] = result
        print(f"\n### {project}\n")
        print(f"{sites} call sites; jedi names one definition of the repository for "
              f"{len(expected)} ({result['expected_pairs']} caller/callee pairs); "
              f"{outside} go outside it, {result['jedi_no_answer']} nowhere, "
              f"{ambiguous} to several.\n")
        print("| rules | Python CALLS edges | not judged | pair precision | pair recall | "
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
