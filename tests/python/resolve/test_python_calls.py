"""Python calls under the product's rules, one small program per construct
with every call edge it must give: (caller, callee, line), callers and
callees named by path and name inside the project. The edges of each
program are compared whole, so an edge too many fails as surely as one
missing."""

import json
import textwrap
import uuid

import pytest
from vexlin import _engine

from index_files import remove_index

CASES = {
    # An import binds by module path: the docs example's Query is not the
    # package's, though the package's name is inside the example's path.
    "absolute import, not a piece of a path": ({
        "fastapi/__init__.py": "from .params import Query\n",
        "fastapi/params.py": "class Query:\n    pass\n",
        "docs_src/fastapi_demo/params.py": "class Query:\n    pass\n",
        "app.py": "from fastapi import Query\n\nq = Query()\n",
    }, {("app.py::__file__", "fastapi/params.py::Query", 3)}),
    "dotted module import, aliased module and member": ({
        "pkg/__init__.py": "",
        "pkg/util/__init__.py": "",
        "pkg/util/text.py": "def slug():\n    pass\n\ndef other():\n    pass\n",
        "main.py": """\
            import pkg.util.text
            import pkg.util.text as t
            from pkg.util.text import other as renamed

            def run():
                pkg.util.text.slug()
                t.slug()
                renamed()
            """,
    }, {("main.py::run", "pkg/util/text.py::slug", 6), ("main.py::run", "pkg/util/text.py::slug", 7),
        ("main.py::run", "pkg/util/text.py::other", 8)}),
    # Folders without an __init__.py at the top are namespace packages to a
    # program started there; a file's name inside its own folder is not a
    # module another folder imports.
    "namespace folders named from the top": ({
        "rank/lib.py": "def target():\n    pass\n",
        "rank/deep/more.py": "def other():\n    pass\n",
        "tools/main.py": """\
            from rank.lib import target
            import rank.deep.more

            def run():
                target()
                rank.deep.more.other()
            """,
        "tools/other.py": "from lib import target\n\ndef g():\n    target()\n",
    }, {("tools/main.py::run", "rank/lib.py::target", 5),
        ("tools/main.py::run", "rank/deep/more.py::other", 6)}),
    "relative imports and a package's re-export": ({
        "app/__init__.py": "from .core import build as make\n",
        "app/core.py": "def build():\n    pass\n",
        "app/web/__init__.py": "",
        "app/web/views.py": """\
            from .. import make
            from ..core import build

            def show():
                make()
                build()
            """,
    }, {("app/web/views.py::show", "app/core.py::build", 5),
        ("app/web/views.py::show", "app/core.py::build", 6)}),
    # Builtins, the standard library and other packages' methods keep their
    # own: the repository's same-named definitions get no edge.
    "builtins, stdlib and unknown receivers bind nothing": ({
        "lib.py": """\
            def type(x):
                pass

            def asdict(x):
                pass

            class Term:
                def write_text(self, t):
                    pass

                def get(self, k):
                    pass
            """,
        "use.py": """\
            import dataclasses
            from pathlib import Path

            def run(path, d):
                type(1)
                dataclasses.asdict(d)
                path.write_text("x")
                Path("a").write_text("x")
                {}.get(1)
                d.get(2)
            """,
    }, set()),
    "no edge across languages": ({
        "lib.js": "function type(x) { return x; }\nmodule.exports = { type };\n",
        "use.py": "def run():\n    return type(1)\n",
    }, set()),
    "self and cls through bases in other files": ({
        "base.py": """\
            class Base:
                def save(self):
                    pass

                @classmethod
                def make(cls):
                    return cls.clean()

                @classmethod
                def clean(cls):
                    pass
            """,
        "model.py": """\
            from base import Base

            class Model(Base):
                def total(self):
                    self.save()
                    return self.total

                def save(self):
                    pass

            class Order(Model):
                def run(self):
                    self.save()
                    Order.make()
            """,
    }, {("base.py::Base.make", "base.py::Base.clean", 7),
        ("model.py::Model.total", "model.py::Model.save", 5),
        ("model.py::Order.run", "model.py::Model.save", 13),
        ("model.py::Order.run", "base.py::Base.make", 14)}),
    "super() goes to the next class, never back to the caller": ({
        "w.py": """\
            class Writer:
                def write(self):
                    pass

            class Buffered(Writer):
                def write(self):
                    super().write()
            """,
    }, {("w.py::Buffered.write", "w.py::Writer.write", 7)}),
    "constructors, instances and annotated parameters": ({
        "svc.py": """\
            class Client:
                def fetch(self):
                    pass

            class Service:
                def __init__(self):
                    self.client = Client()

                def run(self, other: "Client"):
                    self.client.fetch()
                    other.fetch()

            def main(s: Service):
                c = Client()
                c.fetch()
                s.run(None)
                f = c.fetch
                f()
            """,
    }, {("svc.py::Service.__init__", "svc.py::Client", 7),
        ("svc.py::Service.run", "svc.py::Client.fetch", 10),
        ("svc.py::Service.run", "svc.py::Client.fetch", 11),
        ("svc.py::main", "svc.py::Client", 14),
        ("svc.py::main", "svc.py::Client.fetch", 15),
        ("svc.py::main", "svc.py::Service.run", 16),
        ("svc.py::main", "svc.py::Client.fetch", 18)}),
    "a folder inside a package, return annotations, calls on results": ({
        "pkg/__init__.py": "",
        "pkg/inner/mod.py": """\
            class Config:
                def load(self):
                    pass

            def make() -> "Config":
                return Config()
            """,
        "use.py": """\
            from pkg.inner.mod import make, Config

            def run():
                make().load()
                c = make()
                c.load()
                Config().load()
            """,
    }, {("use.py::run", "pkg/inner/mod.py::make", 4), ("use.py::run", "pkg/inner/mod.py::Config.load", 4),
        ("use.py::run", "pkg/inner/mod.py::make", 5), ("use.py::run", "pkg/inner/mod.py::Config.load", 6),
        ("use.py::run", "pkg/inner/mod.py::Config", 7),
        ("use.py::run", "pkg/inner/mod.py::Config.load", 7),
        ("pkg/inner/mod.py::make", "pkg/inner/mod.py::Config", 6)}),
    # pytest fills a test's parameters with the fixtures of their names.
    "pytest fixtures, the module's and a conftest's above": ({
        "app.py": "class App:\n    def route(self):\n        pass\n",
        "tests/conftest.py": """\
            import pytest
            from app import App

            @pytest.fixture
            def app():
                made = App()
                yield made
            """,
        "tests/unit/test_a.py": """\
            import pytest
            from app import App

            @pytest.fixture()
            def client():
                return App()

            def test_x(app, client, other):
                app.route()
                client.route()
                other.route()

            def helper(app):
                app.route()
            """,
    }, {("tests/conftest.py::app", "app.py::App", 6),
        ("tests/unit/test_a.py::client", "app.py::App", 6),
        ("tests/unit/test_a.py::test_x", "app.py::App.route", 9),
        ("tests/unit/test_a.py::test_x", "app.py::App.route", 10)}),
    "local names hide outer ones": ({
        "m.py": """\
            def helper():
                pass

            def other():
                pass

            def a(helper):
                helper()

            def b():
                helper = other
                helper()

            def c(items):
                for helper in items:
                    helper()

            def d():
                def helper():
                    pass
                helper()
            """,
    }, {("m.py::b", "m.py::other", 12), ("m.py::d", "m.py::d.helper", 21)}),
    # A lambda bound to a name is a function of that name (a method in a
    # class body); a nested function is found from the function around it
    # before the module, and its own calls start from it.
    "named lambdas and nested functions": ({
        "m.py": """\
            def helper():
                pass

            class Config:
                def load(self):
                    pass

            make = lambda: Config()
            twice = lambda f: f() or helper()

            class Box:
                get = lambda self: helper()

                def run(self):
                    return self.get()

            def outer():
                helper = lambda: Config()

                def inner():
                    return helper()

                inner()
                make().load()
                sorted([], key=lambda x: helper())

            def plain():
                helper()
                twice(helper)
            """,
    }, {("m.py::make", "m.py::Config", 8), ("m.py::twice", "m.py::helper", 9),
        ("m.py::Box.get", "m.py::helper", 12), ("m.py::Box.run", "m.py::Box.get", 15),
        ("m.py::outer.helper", "m.py::Config", 18), ("m.py::outer.inner", "m.py::outer.helper", 21),
        ("m.py::outer", "m.py::outer.inner", 23), ("m.py::outer", "m.py::make", 24),
        ("m.py::outer", "m.py::Config.load", 24), ("m.py::outer", "m.py::outer.helper", 25),
        ("m.py::plain", "m.py::helper", 28), ("m.py::plain", "m.py::twice", 29)}),
    # `with E as x` gives what E's __enter__ (__aenter__) gives; a method
    # giving back its receiver (`return self`, `self: T -> T`, `-> Self`)
    # keeps the receiver's own class, so a subclass's override is the one
    # called. An __enter__ that says nothing of what it gives, an await of a
    # function that is no coroutine, and a generator yielding self type
    # nothing.
    "with targets, methods giving back self, awaited coroutines": ({
        "c.py": """\
            import typing

            T = typing.TypeVar("T", bound="Client")

            class Response:
                def json(self):
                    pass

            class Client:
                def __enter__(self: T) -> T:
                    return self

                def get(self) -> Response:
                    return Response()

                async def aget(self) -> Response:
                    return Response()

                def plain(self) -> Response:
                    return Response()

                def again(self):
                    return self

            class Special(Client):
                def get(self) -> Response:
                    return Response()

            class Opaque:
                def __enter__(self):
                    return make()

                def get(self):
                    pass

            def make():
                pass

            async def run():
                with Special() as s, Client() as c:
                    s.get()
                    c.again().get()
                with Opaque() as o:
                    o.get()
                r = await c.aget()
                r.json()
                p = await c.plain()
                p.json()

            class Pool:
                async def __aenter__(self):
                    return self

                def get(self):
                    pass

            async def use():
                async with Pool() as a:
                    a.get()
                with Pool() as q:
                    q.get()

            class Walker:
                def walk(self):
                    yield self

                def get(self):
                    pass

            def go(w: Walker):
                w.walk().get()
            """,
    }, {("c.py::Client.get", "c.py::Response", 14), ("c.py::Client.aget", "c.py::Response", 17),
        ("c.py::Client.plain", "c.py::Response", 20),
        ("c.py::Special.get", "c.py::Response", 27),
        ("c.py::Opaque.__enter__", "c.py::make", 31),
        ("c.py::run", "c.py::Special", 40), ("c.py::run", "c.py::Client", 40),
        ("c.py::run", "c.py::Special.get", 41), ("c.py::run", "c.py::Client.again", 42),
        ("c.py::run", "c.py::Client.get", 42), ("c.py::run", "c.py::Opaque", 43),
        ("c.py::run", "c.py::Client.aget", 45), ("c.py::run", "c.py::Response.json", 46),
        ("c.py::run", "c.py::Client.plain", 47), ("c.py::use", "c.py::Pool", 58),
        ("c.py::use", "c.py::Pool.get", 59), ("c.py::use", "c.py::Pool", 60),
        ("c.py::go", "c.py::Walker.walk", 71)}),
    "decorators are calls where the definition stands; raise C()": ({
        "web.py": """\
            class App:
                def route(self, path):
                    pass

            def logged(f):
                return f

            class Oops(Exception):
                pass

            app = App()

            @logged
            @app.route("/")
            def index():
                raise Oops("x")
            """,
    }, {("web.py::__file__", "web.py::App", 11), ("web.py::__file__", "web.py::logged", 13),
        ("web.py::__file__", "web.py::App.route", 14), ("web.py::index", "web.py::Oops", 16)}),
}


def call_edges(db: str, project: str) -> set[tuple[str, str, int]]:
    """Every CALLS edge, once per line it carries; candidate edges (possible
    targets of a call that binds nothing, test_possible_calls.py) are no calls."""
    out = set()
    for e in json.loads(_engine.export_graph(db))["edges"]:
        if e["type"] != "CALLS" or "candidates" in e["properties"]:
            continue
        lines = e["properties"].get("lines", e["properties"]["line"]).split(",")
        for line in lines:
            out.add((e["source"].removeprefix(project + "::"),
                     e["target"].removeprefix(project + "::"), int(line)))
    return out


@pytest.mark.parametrize("files, expected", CASES.values(), ids=CASES.keys())
def test_python_calls_bind_as_python_does(tmp_path, files, expected):
    root = tmp_path / f"calls_{uuid.uuid4().hex[:10]}"
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    db = _engine.database_path(str(root))
    try:
        json.loads(_engine.index(str(root)))
        assert call_edges(db, root.name) == expected
    finally:
        remove_index(db)
