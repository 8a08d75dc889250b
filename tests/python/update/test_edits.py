"""Random edit sequences on a small Python and JavaScript tree, each edit
followed by an update that must leave what a full rebuild of the tree
leaves.

The tree is kept as a model (files of imports, functions with their calls
and routes, classes with methods) and written out from it. Names come from
a small pool, so the same function name is often defined in several files
and call resolution has ties to break; files come from a small pool too, so
edits keep meeting the same files: definitions added, removed, renamed and
moved between files, files removed and renamed, tests and routes added and
removed, imports edited."""

import posixpath
import shutil
import tempfile
import uuid
from dataclasses import dataclass, field

from hypothesis import given, settings, HealthCheck
from hypothesis import strategies as st

from update_support import Tree, db_of, file_stamps, remove_project, update_and_compare

PY_FILES = ["a.py", "pkg/b.py", "pkg/sub/c.py", "tests/test_a.py", "tests/test_b.py"]
JS_FILES = ["web/d.js", "web/e.js", "f.js"]
FILES = PY_FILES + JS_FILES
NAMES = ["alpha", "beta", "gamma", "run", "load"]
CLASSES = ["Store", "Cache"]
METHODS = ["get", "put", "run"]
ROUTES = ["/x", "/items", "/items/<id>"]


@dataclass
class Function:
    name: str
    calls: list[str] = field(default_factory=list)
    route: str | None = None


@dataclass
class Source:
    imports: list[tuple[str, str]] = field(default_factory=list)  # (file, name)
    functions: list[Function] = field(default_factory=list)
    classes: dict[str, list[Function]] = field(default_factory=dict)


def is_test(rel: str) -> bool:
    return rel.rsplit("/", 1)[-1].startswith("test_")


def render_py(src: Source, importer: str) -> str:
    out = []
    if any(f.route for f in src.functions):
        out += ["from flask import Flask", "app = Flask(__name__)"]
    out += [f"from {rel[:-3].replace('/', '.')} import {name}" for rel, name in src.imports]
    for fn in src.functions:
        out.append("")
        if fn.route:
            out.append(f'@app.route("{fn.route}")')
        out.append(f"def {fn.name}():")
        out += [f"    {c}()" for c in fn.calls] + ["    return None"]
    for cls, methods in src.classes.items():
        out += ["", f"class {cls}:"]
        for m in methods:
            out.append(f"    def {m.name}(self):")
            out += [f"        {c}()" for c in m.calls] + ["        return None"]
        if not methods:
            out.append("    pass")
    return "\n".join(out) + "\n"


def js_module(rel: str, importer: str) -> str:
    path = posixpath.relpath(rel[:-3], posixpath.dirname(importer) or ".")
    return path if path.startswith(".") else f"./{path}"


def render_js(src: Source, importer: str) -> str:
    out = []
    if any(f.route for f in src.functions):
        out += ["const express = require('express');", "const app = express();"]
    out += [f"const {{ {name} }} = require('{js_module(rel, importer)}');"
            for rel, name in src.imports]
    for fn in src.functions:
        out += ["", f"function {fn.name}() {{"] + [f"  {c}();" for c in fn.calls] + ["}"]
    for cls, methods in src.classes.items():
        out += ["", f"class {cls} {{"]
        for m in methods:
            out += [f"  {m.name}() {{"] + [f"    {c}();" for c in m.calls] + ["  }"]
        out.append("}")
    out += [f"app.get('{fn.route.replace('<id>', ':id')}', {fn.name});"
            for fn in src.functions if fn.route]
    return "\n".join(out) + "\n"


class Model:
    """The tree as files of definitions; `apply` turns one drawn edit into
    a change of the model and returns the paths it touched."""

    def __init__(self):
        self.files: dict[str, Source] = {
            "a.py": Source(functions=[Function("alpha", ["beta"]), Function("beta")]),
            "web/d.js": Source(functions=[Function("gamma", ["load"], route="/x"),
                                          Function("load")]),
        }

    def text(self, rel: str) -> str:
        return (render_py if rel.endswith(".py") else render_js)(self.files[rel], rel)

    def name_for(self, rel: str, k: int) -> str:
        name = NAMES[k % len(NAMES)]
        return f"test_{name}" if is_test(rel) else name

    def all_names(self) -> list[str]:
        return sorted({f.name for s in self.files.values() for f in s.functions}
                      | {m.name for s in self.files.values() for ms in s.classes.values()
                         for m in ms} | set(CLASSES))

    def apply(self, edit) -> list[str]:
        kind, a, b, c, picks = edit
        rel = FILES[a % len(FILES)]
        existing = sorted(self.files)
        src = self.files.get(rel)
        names = self.all_names()
        calls = [names[p % len(names)] for p in picks]
        fns = src.functions if src else []
        fn = fns[b % len(fns)] if fns else None
        if kind == 0 or src is None:  # add a function (and the file)
            self.files.setdefault(rel, Source()).functions.append(
                Function(self.name_for(rel, b), calls))
        elif kind == 1 and fn:  # delete a function
            fns.remove(fn)
        elif kind == 2 and fn:  # rename a function
            fn.name = self.name_for(rel, c)
        elif kind == 3 and fn:  # move a function to another file
            dst = FILES[c % len(FILES)]
            fns.remove(fn)
            self.files.setdefault(dst, Source()).functions.append(fn)
            return [rel, dst]
        elif kind == 4:  # add a class, or a method to it
            self.files[rel].classes.setdefault(CLASSES[b % len(CLASSES)], []).append(
                Function(METHODS[c % len(METHODS)], calls))
        elif kind == 5 and len(existing) > 1:  # delete the file
            del self.files[rel]
        elif kind == 6:  # rename the file, keeping its language
            same = [f for f in FILES if f[-3:] == rel[-3:] and f not in self.files]
            if same:
                dst = same[c % len(same)]
                self.files[dst] = self.files.pop(rel)
                return [rel, dst]
        elif kind == 7 and fn:  # add, move or remove a route
            fn.route = None if fn.route else ROUTES[c % len(ROUTES)]
        elif kind == 8:  # add or remove an import of another file's definition
            others = [(f, d.name) for f in existing if f != rel and f[-3:] == rel[-3:]
                      for d in self.files[f].functions]
            if src.imports and c % 2:
                src.imports.pop(b % len(src.imports))
            elif others:
                src.imports.append(others[c % len(others)])
        elif kind == 9 and fn:  # change whom a function calls
            fn.calls = calls
        # kind 10 (or an edit with nothing to act on): rewrite the file as it
        # is, a new stamp over the same graph.
        return [rel]


EDITS = st.tuples(st.integers(0, 10), st.integers(0, 50), st.integers(0, 50),
                  st.integers(0, 50), st.lists(st.integers(0, 50), max_size=3))


@settings(max_examples=30, deadline=None, derandomize=True,
          suppress_health_check=[HealthCheck.too_slow])
@given(edits=st.lists(EDITS, min_size=1, max_size=6), watched=st.lists(st.booleans()),
       fast=st.booleans())
def test_random_edits_match_a_rebuild(edits, watched, fast):
    base = tempfile.mkdtemp(prefix="vexlin_edits_")
    tree = Tree(f"{base}/edits_{uuid.uuid4().hex[:10]}")
    model = Model()
    try:
        for rel in model.files:
            tree.write(rel, model.text(rel))
        update_and_compare(tree.root, step="initial tree", fast=fast)
        for i, edit in enumerate(edits):
            touched = model.apply(edit)
            for rel in touched:
                if rel in model.files:
                    tree.write(rel, model.text(rel))
                elif (tree.root / rel).exists():
                    tree.remove(rel)
            # Some steps pass the touched paths, as a watcher would; the walk
            # is skipped only when each of them is a file the last run indexed.
            args = {"changed": touched} if i < len(watched) and watched[i] else {}
            indexed = {key.split("::", 1)[1] for key in file_stamps(db_of(tree.root))}
            doc = update_and_compare(tree.root, step=f"edit {i} {edit} of {edits}", fast=fast,
                                     **args)
            assert doc["mode"] in ("update", "unchanged"), doc
            assert doc["walked"] == (not args or not set(touched) <= indexed), doc
    finally:
        remove_project(tree.root)
        shutil.rmtree(base, ignore_errors=True)
