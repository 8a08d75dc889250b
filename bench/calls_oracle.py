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
(and triples). Prints a markdown table per repository, then the product's
recall and precision per construct (by_construct: how each site is written,
what it imports, what it reaches) over triples. Candidate edges (possible
targets of a call that binds nothing, property "candidates") are no calls:
left out of every table and counted apart.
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
        # The form of each site as written (forms[i] is sites[i]'s), refined
        # into a construct once the target is known (construct()).
        self.forms = []
        self.heads = []
        # name -> ("from", level, module) or ("module", 0, module) for the
        # names the file's imports bind (any scope).
        self.imports = {}
        # Per function on the stack: its parameters that carry an annotation.
        self.annotated = [set()]
        self.context = None  # "decorator" or "raise" while inside one

    def _site(self, line, col, called, form, head=None):
        self.sites.append((line, col, scope_name(self.stack), called))
        self.forms.append(self.context or form)
        self.heads.append(head)  # x of x.m(), when x is a plain name

    def _form(self, f):
        """How a called expression is written."""
        if isinstance(f, ast.Name):
            return "name"
        v = f.value
        if isinstance(v, ast.Call) and isinstance(v.func, ast.Name) and v.func.id == "super":
            return "super()"
        if isinstance(v, ast.Name):
            if v.id in ("self", "cls"):
                return "self/cls"
            if self.imports.get(v.id, ("",))[0] == "module" or (
                    self.imports.get(v.id, ("",))[0] == "from" and v.id not in self.annotated[-1]):
                return "module attribute"
            if v.id in self.annotated[-1]:
                return "annotated receiver"
        return "other receiver"

    def visit_Import(self, node):
        for a in node.names:
            self.imports[a.asname or a.name.split(".")[0]] = ("module", 0, a.name)

    def visit_ImportFrom(self, node):
        for a in node.names:
            self.imports[a.asname or a.name] = ("from", node.level, node.module or "")

    def visit_Raise(self, node):
        if isinstance(node.exc, ast.Call):
            outer, self.context = self.context, "raise"
            f = node.exc.func
            if isinstance(f, ast.Name):
                self._site(f.lineno, f.col_offset, f.id, "name")
            elif isinstance(f, ast.Attribute) and f.end_lineno is not None:
                self._site(f.end_lineno, f.end_col_offset - len(f.attr), f.attr, "other receiver")
            self.context = outer
            self.generic_visit(node.exc)
            if node.cause:
                self.visit(node.cause)
            return
        self.generic_visit(node)

    def _definition(self, node):
        # Decorators, defaults, annotations and bases are evaluated around
        # the definition.
        outer, self.context = self.context, "decorator"
        for d in node.decorator_list:
            # A bare decorator is a call of what it names.
            if isinstance(d, ast.Name):
                self._site(d.lineno, d.col_offset, d.id, "name")
            elif isinstance(d, ast.Attribute) and d.end_lineno is not None:
                self._site(d.end_lineno, d.end_col_offset - len(d.attr), d.attr, "name")
            self.visit(d)
        self.context = outer
        if isinstance(node, ast.ClassDef):
            for b in node.bases + node.keywords:
                self.visit(b)
            self.annotated.append(set())
        else:
            self.visit(node.args)
            a = node.args
            self.annotated.append({x.arg for x in a.posonlyargs + a.args + a.kwonlyargs
                                   if x.annotation is not None})
        self.stack.append(node.name)
        for stmt in node.body:
            self.visit(stmt)
        self.stack.pop()
        self.annotated.pop()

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
            self.annotated.append(set())
            self.visit(lam.body)
            self.annotated.pop()
            self.stack.pop()
            return
        self.generic_visit(node)

    visit_Assign = visit_AnnAssign = _assignment

    def visit_Call(self, node):
        f = node.func
        if isinstance(f, ast.Name):
            self._site(f.lineno, f.col_offset, f.id, self._form(f))
        elif isinstance(f, ast.Attribute) and f.end_lineno is not None:
            head = f.value.id if isinstance(f.value, ast.Name) else None
            self._site(f.end_lineno, f.end_col_offset - len(f.attr), f.attr, self._form(f), head)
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

    # (caller, line) -> [(called name, site)], every site whatever jedi said.
    every_site = collections.defaultdict(list)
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
        for (line, col, caller, called), form, head in zip(finder.sites, finder.forms,
                                                            finder.heads, strict=True):
            sites += 1
            source = f"{rel}::{caller}" if caller else f"{rel}::__file__"
            site = {"form": form, "imported": finder.imports.get(called), "status": "none",
                    "target": None, "head": head}
            every_site[(source, line)].append((called, site))
            try:
                found = script.goto(line, col, follow_imports=True)
            except Exception:  # jedi's own faults on odd code
                site["status"] = "error"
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
                site["status"] = "outside"
                continue
            if len(targets) > 1:
                ambiguous += 1
                site["status"] = "ambiguous"
                continue
            site["status"] = "target"
            site["target"] = targets.pop()
            expected.add((source, site["target"], line))
    oracle.every_site = every_site
    oracle.lambdas_of = lambdas_of
    return expected, unknown, sites, outside, ambiguous


CONSTRUCTS = ("name in its module", "import", "relative import", "__init__ re-export",
              "module attribute", "C()", "C.m()", "self/cls", "super()", "annotated receiver",
              "other receiver", "decorator", "raise", "nested function", "lambda")


def construct(form, imported, target, labels, lambdas, head=None):
    """The construct a call site stands for: how it is written (form, the
    import binding its name, if any, and the x of x.m()), refined by what it
    reaches (target, a qualified name tail; labels: tail -> node label)."""
    if form in ("decorator", "raise", "super()"):
        return form
    if target is not None:
        rel, _, chain = target.partition("::")
        if labels.get(target) == "Class":
            return "C()"
        owner = target.rsplit(".", 1)[0] if "." in chain else None
        if (head is not None and form != "self/cls" and owner and labels.get(owner) == "Class"
                and owner.rsplit(".", 1)[-1].rsplit("::", 1)[-1] == head):
            return "C.m()"  # through the class's own name
        if any(name == chain.rsplit(".", 1)[-1] for name, _ in lambdas(rel)):
            return "lambda"
        parent = target.rsplit(".", 1)[0] if "." in chain else None
        if form == "name" and parent and labels.get(parent) in ("Function", "Method"):
            return "nested function"
    if form != "name":
        return form
    if imported is None:
        return "name in its module"
    kind, level, module = imported
    if kind == "from" and level > 0:
        return "relative import"
    if kind == "from" and target is not None:
        # The member imported from a package that re-exports it: the target
        # lives in another module than the one the import names.
        mod = target.partition("::")[0].removesuffix(".py").removesuffix("/__init__")
        if not mod.replace("/", ".").endswith(module):
            return "__init__ re-export"
    return "import"


def edges(graph, project, candidates=False):
    """The CALLS edges as (source, target, confidence, lines): the calls, or
    with candidates set the candidate edges (possible targets of a call
    that binds nothing; no calls, scored apart)."""
    out = []
    cut = len(project) + 2
    for e in graph["edges"]:
        if e["type"] != "CALLS" or ("candidates" in e["properties"]) != candidates:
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


def by_construct(edge_list, expected, every_site, labels, lambdas):
    """Recall and precision per construct, over triples. An expected triple's
    construct is its site's; an edge's line is matched to the site of its
    caller at that line calling the target's name (the class's for C()), or
    to the only site there,
    judged right when jedi names that target there, not judged when jedi
    names nothing there."""
    rows = collections.defaultdict(lambda: {"expected": 0, "found": 0, "edges": 0, "right": 0,
                                            "unjudged": 0})
    found = {(s, t, line) for s, t, _, lines in edge_list for line in lines}
    for s, t, line in expected:
        for called, site in every_site.get((s, line), []):
            if site["target"] == t:
                c = construct(site["form"], site["imported"], t, labels, lambdas, site["head"])
                rows[c]["expected"] += 1
                rows[c]["found"] += (s, t, line) in found
                break
    for s, t, line in found:
        here = every_site.get((s, line), [])
        name = t.rsplit("::", 1)[-1].rsplit(".", 1)[-1]
        # The site jedi sends to t, else one calling t's name (an alias
        # imported `as` another name is found the first way only).
        match = [site for _, site in here if site["target"] == t] or \
            [site for called, site in here if called == name]
        if not match and len(here) == 1:  # a class held elsewhere: self.x_class(), cls()
            match = [here[0][1]]
        if not match:
            rows["(no call of that name there)"]["edges"] += 1
            continue
        site = match[0]
        c = construct(site["form"], site["imported"], site["target"] or t, labels, lambdas,
                      site["head"])
        if site["status"] in ("none", "error"):
            rows[c]["unjudged"] += 1
            continue
        rows[c]["edges"] += 1
        rows[c]["right"] += site["target"] == t
    return dict(rows)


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
        cut = len(project) + 2
        labels = {n["qualified_name"][cut:]: n["label"] for n in product["nodes"]}
        result["product_by_construct"] = by_construct(
            python_only(edges(product, project)), expected, oracle.every_site, labels,
            oracle.lambdas_of)
        maybe = python_only(edges(product, project, candidates=True))
        maybe_triples = {(s, t, line) for s, t, _, lines in maybe for line in lines}
        result["product_candidates"] = {
            "edges": len(maybe), "triples": len(maybe_triples),
            "sites": len({(s, line) for s, _, line in maybe_triples}),
            "jedi_target_among_them": len({(s, line) for s, t, line in maybe_triples
                                           if (s, t, line) in expected})}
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
        print("\n| construct (product) | oracle triples | found | recall | edge triples judged "
              "| right | precision | not judged |")
        print("|---|---|---|---|---|---|---|---|")
        rows = result["product_by_construct"]
        for c in [*CONSTRUCTS, *sorted(set(rows) - set(CONSTRUCTS))]:
            if c not in rows:
                continue
            r = rows[c]
            print(f"| {c} | {r['expected']} | {r['found']} | "
                  f"{pct(r['found'] / r['expected']) if r['expected'] else '–'} | {r['edges']} | "
                  f"{r['right']} | {pct(r['right'] / r['edges']) if r['edges'] else '–'} | "
                  f"{r['unjudged']} |")
        m = result["product_candidates"]
        print(f"\nCandidate edges (possible calls, not counted above): {m['edges']} edges, "
              f"{m['triples']} (caller, candidate, line) at {m['sites']} call sites; at "
              f"{m['jedi_target_among_them']} of those sites jedi's one target is among them.")
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(report, indent=1))


if __name__ == "__main__":
    sys.exit(main())
