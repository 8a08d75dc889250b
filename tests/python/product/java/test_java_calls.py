"""Java calls of a product index: small repositories, each with every CALLS
edge it must have (caller -> callee, confidence) and no other. Where the
source does not state which method is meant, there must be no edge."""

import json
import uuid

import pytest

from index_files import remove_index

BASE = (
    "package shop;\n"
    "public class Base {\n"
    "  public Base() {}\n"
    "  public Base(int x) {}\n"
    "  void helper() {}\n"
    "  void shared(int a) {}\n"
    "}\n"
)

CASES = {
    "constructors and overloads by argument count": ({
        "shop/Base.java": BASE,
        "shop/Item.java": (
            "package shop;\n"
            "public class Item extends Base {\n"
            "  Item(int p) { super(p); }\n"
            "  Item(String name) { this(1, 2); this(3); }\n"
            "  Item(int a, int b) { super(); }\n"
            "  static Item make() { new Base(1, 2); return new Item(1, 2); }\n"
            "  static Item ambiguous() { return new Item(3); }\n"
            "}\n"),
    }, {
        "shop/Item.java::Item.Item -> shop/Base.java::Base.Base(int) 1.0",
        "shop/Item.java::Item.Item(String) -> shop/Item.java::Item.Item(int,int) 1.0",
        "shop/Item.java::Item.Item(int,int) -> shop/Base.java::Base.Base 1.0",
        "shop/Item.java::Item.make -> shop/Item.java::Item.Item(int,int) 1.0",
    }),
    "hierarchy, overrides, super and enclosing classes": ({
        "shop/Base.java": BASE,
        "shop/Store.java": (
            "package shop;\n"
            "import java.util.ArrayList;\n"
            "public class Store extends Base {\n"
            "  @Override void helper() {}\n"
            "  void run() { helper(); this.helper(); super.helper(); shared(1); shared(); }\n"
            "  class Inner { void go() { run(); helper(); } }\n"
            "  static class Listed extends ArrayList<String> { void go() { helper(); } }\n"
            "}\n"),
    }, {
        "shop/Store.java::Store.run -> shop/Store.java::Store.helper 0.9",
        "shop/Store.java::Store.run -> shop/Base.java::Base.helper 1.0",
        "shop/Store.java::Store.run -> shop/Base.java::Base.shared 0.9",
        "shop/Store.java::Store.Inner.go -> shop/Store.java::Store.run 0.9",
        "shop/Store.java::Store.Inner.go -> shop/Store.java::Store.helper 0.9",
    }),
    "imports: single-type, on demand, static, and the JDK's own": ({
        "shop/List.java": "package shop;\npublic class List { public void add(int x) {} }\n",
        "util/List.java": "package util;\npublic class List { public void add(int x) {} }\n",
        "util/Log.java": (
            "package util;\n"
            "public class Log {\n"
            "  public static void warn(String w) {}\n"
            "  public static void info(String w) {}\n"
            "}\n"),
        "app/A.java": (
            "package app;\n"
            "import util.List;\n"
            "import static util.Log.warn;\n"
            "class A { void f(List l) { l.add(1); warn(\"w\"); } }\n"),
        "app/B.java": (
            "package app;\n"
            "import util.*;\n"
            "import static util.Log.*;\n"
            "class B { void f(List l) { l.add(1); info(\"i\"); Log.warn(\"x\"); } }\n"),
        "shop/C.java": (
            "package shop;\n"
            "import java.util.List;\n"
            "class C {\n"
            "  void f(List<Integer> l) { l.add(1); }\n"
            "  void g(shop.List m) { m.add(2); }\n"
            "}\n"),
    }, {
        "app/A.java::A.f -> util/List.java::List.add 0.9",
        "app/A.java::A.f -> util/Log.java::Log.warn 1.0",
        "app/B.java::B.f -> util/List.java::List.add 0.9",
        "app/B.java::B.f -> util/Log.java::Log.info 1.0",
        "app/B.java::B.f -> util/Log.java::Log.warn 1.0",
        "shop/C.java::C.g -> shop/List.java::List.add 0.9",
    }),
    "receivers with declared types, and those without": ({
        "shop/Item.java": (
            "package shop;\n"
            "public class Item {\n"
            "  public static final Item NONE = null;\n"
            "  int price() { return 1; }\n"
            "  static Item of() { return null; }\n"
            "  public static class Tag { static void mark() {} }\n"
            "}\n"),
        "shop/Cart.java": (
            "package shop;\n"
            "import java.util.function.Function;\n"
            "class Cart<T> {\n"
            "  Item first;\n"
            "  T any;\n"
            "  void local() { Item local = Item.of(); local.price(); }\n"
            "  void param(Item p) { p.price(); }\n"
            "  void thisField() { this.first.price(); }\n"
            "  void field() { first.price(); }\n"
            "  void staticField() { Item.NONE.price(); }\n"
            "  void nested() { Item.Tag.mark(); }\n"
            "  void inferred() { var v = Item.of(); v.price(); }\n"
            "  void generic(T t) { t.price(); any.price(); }\n"
            "  void lambda() { Function<T, Integer> g = first -> first.price(); }\n"
            "}\n"),
        # A class named as the type variable: the variable hides it.
        "shop/T.java": "package shop;\nclass T { int price() { return 0; } }\n",
        # The same names in another language: no edge crosses.
        "shop/cart.py": "def price():\n    pass\n\n\ndef f():\n    price()\n",
    }, {
        "shop/Cart.java::Cart.local -> shop/Item.java::Item.of 1.0",
        "shop/Cart.java::Cart.local -> shop/Item.java::Item.price 0.9",
        "shop/Cart.java::Cart.param -> shop/Item.java::Item.price 0.9",
        "shop/Cart.java::Cart.thisField -> shop/Item.java::Item.price 0.9",
        "shop/Cart.java::Cart.field -> shop/Item.java::Item.price 0.9",
        "shop/Cart.java::Cart.staticField -> shop/Item.java::Item.price 0.9",
        "shop/Cart.java::Cart.nested -> shop/Item.java::Item.Tag.mark 1.0",
        "shop/Cart.java::Cart.inferred -> shop/Item.java::Item.of 1.0",
        "shop/cart.py::f -> shop/cart.py::price 1.0",
    }),
    "one class name in two Maven modules: the caller's own module": ({
        "a/src/main/java/p/U.java": "package p;\npublic class U { public static void u() {} }\n",
        "b/src/main/java/p/U.java": "package p;\npublic class U { public static void u() {} }\n",
        "a/src/test/java/p/UTest.java": "package p;\nclass UTest { void t() { U.u(); } }\n",
        "c/src/main/java/q/V.java": "package q;\nimport p.U;\nclass V { void v() { U.u(); } }\n",
    }, {
        "a/src/test/java/p/UTest.java::UTest.t -> a/src/main/java/p/U.java::U.u 1.0",
    }),
}


def calls(db):
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    return {f"{e['source'].split('::', 1)[1]} -> {e['target'].split('::', 1)[1]} {e['confidence']}"
            for e in graph["edges"] if e["type"] == "CALLS"}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_java_calls(tmp_path, case):
    files, expected = CASES[case]
    root = tmp_path / f"javacalls_{uuid.uuid4().hex[:10]}"
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    try:
        assert calls(db) == expected
    finally:
        remove_index(db)
