"""Rust definitions as rustc's own parser sees them, beside those a product
index of the same tree records (see definitions_compare). Used by the tests
and by bench/rust_definitions.py.

rustc prints a file's syntax tree before macro expansion with
`-Zunpretty=ast-tree` (an unstable option: RUSTC_BOOTSTRAP=1 lets a stable
compiler take it). The print is Rust's `{:#?}` form, one field a line; this
module reads it back into a tree and names the items by the product's
rules: `mod` and `fn` bodies and `impl`/`trait` blocks qualify what they
hold ("::"), an impl by the last segment of its type's path (references,
pointers and parentheses stripped) or else its type's source text. Each
file is parsed on its own, as a crate root, so `mod x;` loads nothing."""

import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor

import definitions_compare

_KEY = re.compile(r"^([a-z_][a-z0-9_]*): (.*)$")
_IDENT = re.compile(r"^((?:r#)?[A-Za-z_][A-Za-z0-9_]*)#\d+,?$")
_SPAN = re.compile(r":(\d+):\d+: (\d+):\d+ \(#\d+\)")


class Node:
    __slots__ = ("key", "head", "children")

    def __init__(self, key, head):
        self.key, self.head, self.children = key, head, []

    def child(self, key):
        for c in self.children:
            if c.key == key:
                return c
        return None


def parse_debug(text: str) -> Node:
    """The `{:#?}` print as a tree: every line a leaf, an opening (ending in
    `{`, `(` or `[`) or a closing."""
    root = Node(None, "")
    stack = [root]
    for line in text.splitlines():
        s = line.strip()
        if not s:
            continue
        if s[0] in "})]":
            if len(stack) > 1:
                stack.pop()
            continue
        m = _KEY.match(s)
        key, rest = (m.group(1), m.group(2)) if m else (None, s)
        if rest.endswith(("{", "(", "[")):
            node = Node(key, rest[:-1].strip())
            stack[-1].children.append(node)
            stack.append(node)
        else:
            stack[-1].children.append(Node(key, rest.rstrip(",")))
    return root


def _lines(span: str):
    m = _SPAN.search(span or "")
    return (int(m.group(1)), int(m.group(2))) if m else None


def _ident(item: Node, kind: Node):
    own = item.child("ident")
    if own is not None:
        m = _IDENT.match(own.head)
        return m.group(1) if m else None
    level = [kind]
    for _ in range(2):
        nxt = []
        for n in level:
            for c in n.children:
                if not c.children and (c.key in (None, "ident")):
                    m = _IDENT.match(c.head)
                    if m:
                        return m.group(1)
                nxt.append(c)
        level = nxt
    return None


def _first(node: Node, head: str):
    """The first node below node (pre-order) with this head."""
    stack = list(reversed(node.children))
    while stack:
        n = stack.pop()
        if n.head == head:
            return n
        stack.extend(reversed(n.children))
    return None


def _span_text(node: Node, source_lines: list[str]) -> str:
    span = node.child("span")
    m = re.search(r":(\d+):(\d+): (\d+):(\d+) \(", span.head if span else "")
    if not m:
        return ""
    l1, c1, l2, c2 = (int(g) for g in m.groups())
    if l1 == l2:
        t = source_lines[l1 - 1][c1 - 1:c2 - 1]
    else:
        t = "\n".join([source_lines[l1 - 1][c1 - 1:]] + source_lines[l1:l2 - 1]
                      + [source_lines[l2 - 1][:c2 - 1]])
    return " ".join(t.split())


def _impl_name(ty: Node, source_lines: list[str]) -> str:
    # Columns in rustc's spans count characters, as Python's str does.
    for _ in range(64):
        kind = ty.child("kind")
        if kind is None:
            return ""
        if kind.head in ("Ref", "Rptr", "Ptr", "Paren", "PinnedRef"):
            inner = _first(kind, "Ty")
            if inner is None:
                return ""
            ty = inner
            continue
        if kind.head == "Path" and kind.children and kind.children[0].head == "None":
            path = kind.children[1] if len(kind.children) > 1 else None
            segs = path.child("segments") if path is not None else None
            if segs is not None and segs.children:
                ident = segs.children[-1].child("ident")
                m = _IDENT.match(ident.head) if ident is not None else None
                if m:
                    return m.group(1)
        return _span_text(ty, source_lines)
    return ""


_LABELS = {"Struct": "Struct", "Union": "Struct", "Enum": "Enum", "TyAlias": "Class",
           "Trait": "Interface"}


def file_definitions(rel: str, tree: Node, source: str) -> set:
    source_lines = source.split("\n")
    out = []
    seen: dict[str, int] = {}

    def unique(qn, line):
        seen[qn] = seen.get(qn, 0) + 1
        return qn if seen[qn] == 1 else f"{qn}@{line}"

    def walk(node: Node, prefix: str, around: str):
        for c in node.children:
            if c.head == "Item" and c.child("kind") is not None and c.child("span") is not None:
                item(c, prefix, around)
            else:
                walk(c, prefix, around)

    def item(node: Node, prefix: str, around: str):
        kind = node.child("kind")
        lines = _lines(node.child("span").head)
        k = kind.head
        if k == "ForeignMod":
            return
        if k == "Impl":
            impl = kind.children[0] if kind.children and kind.children[0].head == "Impl" else kind
            ty = impl.child("self_ty")
            name = _impl_name(ty, source_lines) if ty is not None else ""
            if name:
                walk(impl.child("items") or Node(None, ""), prefix + name + "::", "impl")
            return
        name = _ident(node, kind)
        if k == "Fn" and name:
            label = "Method" if around in ("impl", "trait") else "Function"
            qn = unique(prefix + name, lines[0])
            out.append((rel, qn, label, lines[0], lines[1]))
            walk(kind, qn + "::", "fn")
            return
        if k == "Mod" and name:
            walk(kind, prefix + name + "::", "mod")
            return
        if k == "Trait" and name:
            qn = unique(prefix + name, lines[0])
            out.append((rel, qn, "Interface", lines[0], lines[1]))
            walk(kind, qn + "::", "trait")
            return
        if k in _LABELS and name and not (k == "TyAlias" and around in ("impl", "trait")):
            out.append((rel, unique(prefix + name, lines[0]), _LABELS[k], lines[0], lines[1]))
        walk(kind, prefix, around)

    walk(tree, "", "mod")
    return set(out)


def rustc_tree(path: str) -> tuple[str | None, str]:
    """The file's tree as rustc prints it, or (None, error). A file is read
    as the newest edition this rustc knows first (let chains), then as
    2021 (where `gen` is still a name)."""
    error = "rustc failed"
    for edition in ("2024", "2021"):
        done = subprocess.run(["rustc", "--edition", edition, "-Zunpretty=ast-tree", path],
                              capture_output=True, text=True, errors="replace",
                              env={**os.environ, "RUSTC_BOOTSTRAP": "1"})
        if done.returncode == 0:
            return done.stdout, ""
        error = (done.stderr.strip().splitlines() or [error])[0]
    return None, error


def oracle_definitions(root: str, rel_paths: list[str]) -> tuple[set, dict]:
    """The oracle's definitions, and the files rustc could not parse (path -> error)."""
    def one(rel):
        path = os.path.join(root, rel)
        text, error = rustc_tree(path)
        if text is None:
            return rel, None, error
        with open(path, encoding="utf-8") as f:
            source = f.read()
        return rel, file_definitions(rel, parse_debug(text), source), ""

    defs, errors = set(), {}
    with ThreadPoolExecutor(max_workers=2) as pool:
        for rel, found, error in pool.map(one, rel_paths):
            if found is None:
                errors[rel] = error
            else:
                defs |= found
    return defs, errors


def compare(db: str, root: str) -> dict:
    return definitions_compare.compare(db, root, (".rs",), oracle_definitions)
