"""Python definitions under the product's rules, checked against Python's own
`ast`: every def, async def and class at any depth, and every lambda bound to
a name by a plain assignment statement (`f = lambda ...`, `f: T = lambda ...`),
named by the chain of definitions around it. Lambdas in any other place (an
argument, a list, `a = b = lambda`, `x.f = lambda`, `a, b = ...`) are no
definitions: their calls belong to the definition around them.

The corpus: standard-library modules that bind lambdas to names (copied into
a fresh repository, nobody here wrote them) and a small file of the places a
lambda may stand.
"""

import ast
import json
import pathlib
import shutil
import sysconfig
import textwrap
import uuid

from vexlin import _engine

from index_files import remove_index

STDLIB = ("statistics.py", "hmac.py", "symtable.py", "configparser.py", "textwrap.py",
          "unittest", "urllib")

PLACES = '''\
    import functools

    square = lambda x: x * x
    typed: "Callable" = lambda: None
    a = b = lambda: 0
    pair, other = lambda: 1, lambda: 2
    table = {"k": lambda: 3}
    table["j"] = lambda: 4
    handlers = [lambda: 5]

    class Box:
        get = lambda self: self
        key = staticmethod(lambda v: v)

        def __init__(self):
            self.cb = lambda: 6
            local = lambda: 7

        class Inner:
            make = lambda cls: cls

    async def run():
        later = lambda: functools.partial(square, 2)

        def nested():
            deeper = lambda: None
            return deeper
        sorted([], key=lambda v: v)
        return later, nested
    '''


class Definitions(ast.NodeVisitor):
    """qualified name inside the project -> (label, line_start), as `ast`
    sees the file; a name made twice keeps line 0 (its node holds one of
    the two)."""

    def __init__(self, rel: str) -> None:
        self.rel = rel
        self.stack: list[tuple[str, bool]] = []  # (name, is a class)
        self.found: dict[str, tuple[str, int]] = {}
        self.twice: set[str] = set()

    def add(self, name: str, label: str, line: int) -> None:
        qn = f"{self.rel}::{'.'.join([n for n, _ in self.stack] + [name])}"
        if qn in self.found:
            self.twice.add(qn)
        self.found[qn] = (label, 0 if qn in self.twice else line)

    def function_label(self) -> str:
        return "Method" if self.stack and self.stack[-1][1] else "Function"

    def _def(self, node: ast.FunctionDef | ast.AsyncFunctionDef | ast.ClassDef) -> None:
        is_class = isinstance(node, ast.ClassDef)
        self.add(node.name, "Class" if is_class else self.function_label(), node.lineno)
        self.stack.append((node.name, is_class))
        self.generic_visit(node)
        self.stack.pop()

    visit_FunctionDef = visit_AsyncFunctionDef = visit_ClassDef = _def

    def visit_Assign(self, node: ast.Assign) -> None:
        if (len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)
                and isinstance(node.value, ast.Lambda)):
            self.add(node.targets[0].id, self.function_label(), node.lineno)
        self.generic_visit(node)

    def visit_AnnAssign(self, node: ast.AnnAssign) -> None:
        if isinstance(node.target, ast.Name) and isinstance(node.value, ast.Lambda):
            self.add(node.target.id, self.function_label(), node.lineno)
        self.generic_visit(node)


def test_definitions_are_asts_with_named_lambdas(tmp_path):
    root = tmp_path / f"defs_{uuid.uuid4().hex[:10]}"
    root.mkdir()
    stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
    for name in STDLIB:
        src = stdlib / name
        if src.is_dir():
            shutil.copytree(src, root / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy(src, root / name)
    (root / "places.py").write_text(textwrap.dedent(PLACES))

    expected: dict[str, tuple[str, int]] = {}
    for path in sorted(root.rglob("*.py")):
        rel = path.relative_to(root).as_posix()
        finder = Definitions(rel)
        finder.visit(ast.parse(path.read_bytes()))
        expected.update(finder.found)

    db = _engine.database_path(str(root))
    try:
        json.loads(_engine.index(str(root)))
        graph = json.loads(_engine.export_graph(db))
    finally:
        remove_index(db)
    cut = len(root.name) + 2
    got = {}
    for n in graph["nodes"]:
        if n["label"] in ("Function", "Method", "Class"):
            qn = n["qualified_name"][cut:]
            line = n["line_start"] if expected.get(qn, ("", 1))[1] else 0
            got[qn] = (n["label"], line)

    # The places file states the rule in full; the library shows it holds
    # on code nobody here wrote.
    assert {q for q in got if q.startswith("places.py::")} == {
        "places.py::square", "places.py::typed", "places.py::Box", "places.py::Box.get",
        "places.py::Box.__init__", "places.py::Box.__init__.local", "places.py::Box.Inner",
        "places.py::Box.Inner.make", "places.py::run", "places.py::run.later",
        "places.py::run.nested", "places.py::run.nested.deeper"}
    missing = sorted(set(expected) - set(got))[:10]
    extra = sorted(set(got) - set(expected))[:10]
    assert not missing and not extra, (missing, extra)
    differ = sorted((q, expected[q], got[q]) for q in expected if expected[q] != got[q])
    assert not differ, differ[:10]
