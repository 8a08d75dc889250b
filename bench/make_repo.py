#!/usr/bin/env python3
"""Generates a mixed-language repository with a git history, for bench/run.

Usage: python bench/make_repo.py DIR FILES [COMMITS]

DIR (must not exist) gets FILES source files: 40% Python, 20% JavaScript,
25% TypeScript, 15% TSX, about one in ten of them a test file (test_*.py,
*.test.ts). Files sit 20 to a module directory, 10 modules to a package:
    src/pkgNNN/modNN/<name>.<ext>
Each non-test file defines three functions, a class with three methods (a
dataclass in Python, class fields in JavaScript), and calls functions of up
to three other files it imports: two from its own package and one from
anywhere, with one in 25 of all calls going to a small set of "core" files so
that a few functions have a large fan-in. Names are made-up words; files come
in groups of three that define two names alike (see names()), so names are
reused as in real code but no name is shared by more than three files: the
similarity pass joins every pair of same-named functions, and a name that
every file defines would make its edges grow with the square of the
repository. One
file in five also registers HTTP routes (Flask/FastAPI decorators in Python,
Express calls in JavaScript and TypeScript). Test files import the file
they test and call its functions.

The history (COMMITS commits, default 300, through `git fast-import`): the
first commit adds every file; most later commits change 1 to 6 files of one
module (files of a module change together), one in 20 changes 20 to 40 files
anywhere; a last commit puts every file touched back to its contents in the
working tree, so HEAD matches the tree. The generator is seeded: the same
arguments give the same repository.
"""
import os
import random
import subprocess
import sys
import time

PER_MODULE = 20
MODULES_PER_PACKAGE = 10
CORE_FILES = 12


def language_of(i):
    r = i % 20
    if r < 8:
        return "py"
    if r < 12:
        return "js"
    if r < 17:
        return "ts"
    return "tsx"


def is_test(i):
    # One file in ten is a test of the file just before it.
    return i % 10 == 9


def location(i):
    package, rest = divmod(i, PER_MODULE * MODULES_PER_PACKAGE)
    module = rest // PER_MODULE
    return f"src/pkg{package:03d}/mod{module:02d}"


def stem(i):
    return f"f{i:06d}"


def rel_path(i):
    lang = language_of(i)
    d = location(i)
    if is_test(i):
        if lang == "py":
            return f"{d}/test_{stem(i)}.py"
        return f"{d}/{stem(i)}.test.ts"
    return f"{d}/{stem(i)}.{lang}"


def module_import(i, frm):
    """Import text of file i as seen from file frm."""
    lang = language_of(frm)
    if lang == "py":
        return rel_path(i).rsplit(".", 1)[0].replace("/", ".")
    target = rel_path(i).rsplit(".", 1)[0]
    here = os.path.dirname(rel_path(frm))
    rel = os.path.relpath(target, here)
    return rel if rel.startswith(".") else "./" + rel


def targets_of(i, n, rng):
    """Up to three other non-test files of the same language family (Python, or
    JavaScript and TypeScript) that file i calls into."""
    package_base = (i // (PER_MODULE * MODULES_PER_PACKAGE)) * PER_MODULE * MODULES_PER_PACKAGE
    package_end = min(n, package_base + PER_MODULE * MODULES_PER_PACKAGE)
    picks = []
    for k in range(3):
        for _ in range(40):
            if rng.random() < 0.04:
                j = rng.randrange(min(CORE_FILES, n))
            elif k < 2:
                j = rng.randrange(package_base, package_end)
            else:
                j = rng.randrange(n)
            same_family = (language_of(j) == "py") == (language_of(i) == "py")
            if j != i and same_family and not is_test(j) and j not in picks:
                picks.append(j)
                break
    return picks


VERBS = ["load", "save", "parse", "render", "fetch", "build", "check", "merge", "split",
         "format", "update", "resolve"]
SYLLABLES = ["ka", "lo", "mi", "re", "tu", "sa", "ne", "po", "di", "fa", "gu", "be", "ro",
             "vi", "ze", "ha"]


def noun(k):
    """A made-up word for k: four or more syllables, distinct for each k."""
    parts = []
    for _ in range(4):
        k, d = divmod(k, len(SYLLABLES))
        parts.append(SYLLABLES[d])
    while k:
        k, d = divmod(k, len(SYLLABLES))
        parts.append(SYLLABLES[d])
    return "".join(parts)


def names(i):
    """Definition names of file i. Files come in groups of three sharing one
    noun: `shared` and `handle` are defined by all three (the same operation
    implemented in three modules), the rest are the file's own. Name reuse is
    thus bounded: no name is defined by more than three files, whatever the
    size of the repository."""
    group = noun(i // 3)
    own = noun(i)
    return {
        "shared": f"{VERBS[(i // 3) % len(VERBS)]}_{group}",
        "main": f"{VERBS[i % len(VERBS)]}_{own}_items",
        "inner": f"{VERBS[(i + 5) % len(VERBS)]}_{own}",
        "cls": own.capitalize() + "Service",
        "handle": f"handle_{group}",
        "validate": f"validate_{own}",
        "helper": f"helper_{own}",
        "view": own.capitalize() + "View",
    }


def camel(name):
    head, *rest = name.split("_")
    return head + "".join(w.capitalize() for w in rest)


def py_file(i, targets, routes):
    n = names(i)
    out = []
    called = []
    for k, j in enumerate(targets):
        m = names(j)
        fn = m["main"] if k else m["shared"]
        out.append(f"from {module_import(j, i)} import {fn}")
        called.append(fn)
    if routes:
        out.append("from flask import Flask\n\napp = Flask(__name__)")
    out.append("from dataclasses import dataclass, field\n")
    out.append(f"LIMIT_{i} = {i % 97 + 3}\n")
    a, b, c = (called + called * 3)[:3] if called else ("len", "len", "len")
    out.append(f'''
def {n["main"]}(key, limit=10):
    """Loads the records of key."""
    rows = {a}(key)
    result = []
    for row in rows[:limit]:
        if row is not None:
            result.append({n["inner"]}(row))
    return result


def {n["inner"]}(row):
    value = dict(row) if isinstance(row, dict) else {{"value": row}}
    value["source"] = "{n["inner"]}"
    return {b}(value)


def {n["shared"]}(items):
    total = 0
    for item in items:
        total += len(str(item))
    return {c}(total)


@dataclass
class {n["cls"]}:
    """Service over the records of {n["cls"]}."""

    store: object = None
    cache: dict = field(default_factory=dict)

    def {n["handle"]}(self, key):
        if key in self.cache:
            return self.cache[key]
        data = {n["main"]}(key)
        self.cache[key] = self.{n["validate"]}(data)
        return self.cache[key]

    def {n["validate"]}(self, data):
        checked = [d for d in data if d]
        return {n["shared"]}(checked)

    def {n["helper"]}(self):
        return self.{n["handle"]}("default") or {n["inner"]}({{}})
''')
    if routes:
        out.append(f'''
@app.get("/api/{n["inner"]}/<key>")
def get_{n["inner"]}(key):
    return {n["cls"]}().{n["handle"]}(key)


@app.route("/api/{n["inner"]}", methods=["POST", "PUT"])
def post_{n["inner"]}():
    return {n["shared"]}([])
''')
    return "\n".join(out)


def js_file(i, targets, routes, typed):
    n = {k: (v if k in ("cls", "view") else camel(v)) for k, v in names(i).items()}
    t = (lambda text: text) if typed else (lambda text: "")
    out = []
    called = []
    for k, j in enumerate(targets):
        m = names(j)
        fn = camel(m["main"] if k else m["shared"])
        out.append(f"import {{ {fn} }} from '{module_import(j, i)}';")
        called.append(fn)
    if routes:
        out.append("import express from 'express';\n\nconst app = express();")
    a, b, c = (called + called * 3)[:3] if called else ("String", "String", "String")
    out.append(f'''
export const LIMIT_{i}{t(": number")} = {i % 97 + 3};

export function {n["main"]}(key{t(": string")}, limit{t(": number")} = 10){t(": unknown[]")} {{
  const rows = {a}(key);
  const result = [];
  for (const row of rows.slice(0, limit)) {{
    if (row !== null && row !== undefined) {{
      result.push({n["inner"]}(row));
    }}
  }}
  return result;
}}

function {n["inner"]}(row{t(": unknown")}) {{
  const value = typeof row === 'object' ? {{ ...row }} : {{ value: row }};
  value.source = '{n["inner"]}';
  return {b}([value]);
}}

export function {n["shared"]}(items{t(": unknown[]")}) {{
  let total = 0;
  for (const item of items) {{
    total += String(item).length;
  }}
  return {c}(String(total));
}}

export class {n["cls"]} {{
  cache{t(": Map<string, unknown>")} = new Map();
  store{t(": unknown")} = null;

  {n["handle"]}(key{t(": string")}) {{
    if (this.cache.has(key)) {{
      return this.cache.get(key);
    }}
    const data = {n["main"]}(key);
    const checked = this.{n["validate"]}(data);
    this.cache.set(key, checked);
    return checked;
  }}

  {n["validate"]}(data{t(": unknown[]")}) {{
    return {n["shared"]}(data.filter((d) => Boolean(d)));
  }}

  {n["helper"]}() {{
    return this.{n["handle"]}('default') || {n["inner"]}({{}});
  }}
}}
''')
    if routes:
        out.append(f'''
app.get('/api/{n["inner"]}/:key', function get{n["cls"]}(req, res) {{
  res.json(new {n["cls"]}().{n["handle"]}(req.params.key));
}});

app.post('/api/{n["inner"]}', (req, res) => {{
  res.json({n["shared"]}([req.body]));
}});
''')
    return "\n".join(out)


def tsx_file(i, targets, routes):
    body = js_file(i, targets, False, True)
    n = {k: (v if k in ("cls", "view") else camel(v)) for k, v in names(i).items()}
    return "import React from 'react';\n" + body + f'''
export function {n["view"]}(props: {{ id: string }}) {{
  const rows = {n["main"]}(props.id);
  return (
    <ul className="rows">
      {{rows.map((row, k) => <li key={{k}}>{{String(row)}}</li>)}}
    </ul>
  );
}}
'''


def test_file(i):
    subject = i - 1
    n = names(subject)
    if language_of(i) == "py":
        return f'''import pytest
from {module_import(subject, i)} import {n["main"]}, {n["shared"]}, {n["cls"]}


def test_{n["main"]}():
    assert {n["main"]}("k", limit=0) == []


def test_{n["handle"]}():
    service = {n["cls"]}()
    assert service.{n["handle"]}("k") == service.{n["handle"]}("k")


@pytest.mark.parametrize("items", [[], [1], [1, 2]])
def test_{n["shared"]}(items):
    assert {n["shared"]}(items) is not None
'''
    c = {k: (v if k in ("cls", "view") else camel(v)) for k, v in n.items()}
    name = rel_path(subject).rsplit("/", 1)[1].rsplit(".", 1)[0]
    return f'''import {{ describe, it, expect }} from 'vitest';
import {{ {c["main"]}, {c["shared"]}, {c["cls"]} }} from './{name}';

describe('{c["cls"]}', () => {{
  it('loads nothing with limit 0', () => {{
    expect({c["main"]}('k', 0)).toEqual([]);
  }});

  it('caches', () => {{
    const service = new {c["cls"]}();
    expect(service.{c["handle"]}('k')).toBe(service.{c["handle"]}('k'));
  }});

  it('sums', () => {{
    expect({c["shared"]}([1, 2])).toBeDefined();
  }});
}});
'''


def file_text(i, n, rng):
    if is_test(i):
        return test_file(i)
    targets = targets_of(i, n, rng)
    routes = i % 5 == 1
    lang = language_of(i)
    if lang == "py":
        return py_file(i, targets, routes)
    if lang == "tsx":
        return tsx_file(i, targets, routes)
    return js_file(i, targets, routes, lang == "ts")


def history(n, commits, rng, texts):
    now = int(time.time())
    start = now - 300 * 86400
    touched = set()
    chunks = [b"commit refs/heads/main\n",
              f"committer Bench <bench@example.invalid> {start} +0000\n".encode(),
              b"data 7\ninitial\n"]
    for i in range(n):
        data = texts[i]
        chunks.append(f"M 100644 inline {rel_path(i)}\n".encode())
        chunks.append(b"data %d\n%s\n" % (len(data), data))
    chunks.append(b"\n")
    module_count = (n + PER_MODULE - 1) // PER_MODULE
    for c in range(1, commits - 1):
        if c % 20 == 19:
            changed = rng.sample(range(n), min(n, rng.randint(20, 40)))
        else:
            m = rng.randrange(module_count)
            pool = list(range(m * PER_MODULE, min(n, (m + 1) * PER_MODULE)))
            changed = rng.sample(pool, rng.randint(1, min(6, len(pool))))
        when = start + (now - start - 3600) * c // commits
        msg = f"change {c}".encode()
        chunks += [b"commit refs/heads/main\n",
                   f"committer Bench <bench@example.invalid> {when} +0000\n".encode(),
                   b"data %d\n%s\n" % (len(msg), msg)]
        for i in changed:
            touched.add(i)
            data = texts[i] + f"\n# revision {c}\n".encode()
            chunks.append(f"M 100644 inline {rel_path(i)}\n".encode())
            chunks.append(b"data %d\n%s\n" % (len(data), data))
        chunks.append(b"\n")
    chunks += [b"commit refs/heads/main\n",
               f"committer Bench <bench@example.invalid> {now - 60} +0000\n".encode(),
               b"data 7\nrestore\n"]
    for i in sorted(touched):
        chunks.append(f"M 100644 inline {rel_path(i)}\n".encode())
        chunks.append(b"data %d\n%s\n" % (len(texts[i]), texts[i]))
    chunks.append(b"\n")
    return b"".join(chunks)


def main(target, n, commits):
    rng = random.Random(n * 7919 + 13)
    os.makedirs(target, exist_ok=False)
    texts = [file_text(i, n, rng).encode() for i in range(n)]
    made = set()
    for i in range(n):
        path = os.path.join(target, rel_path(i))
        d = os.path.dirname(path)
        if d not in made:
            os.makedirs(d, exist_ok=True)
            made.add(d)
        with open(path, "wb") as f:
            f.write(texts[i])
    subprocess.run(["git", "init", "-q", "-b", "main", target], check=True)
    subprocess.run(["git", "fast-import", "--quiet"], cwd=target,
                   input=history(n, commits, rng, texts), check=True)
    # Match the index to HEAD so that `git status` sees a clean tree.
    subprocess.run(["git", "reset", "-q"], cwd=target, check=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 300)
