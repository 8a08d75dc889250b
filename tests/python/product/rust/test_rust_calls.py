"""Rust calls of a product index: small repositories, each with every CALLS
edge it must have (caller -> callee, confidence) and no other. Where the
source does not say which function is meant, there must be no edge."""

import json
import uuid

import pytest

from index_files import remove_index

CASES = {
    "paths, use trees, Self and the module tree": ({
        "src/lib.rs": (
            "pub mod store;\n"
            "mod util;\n"
            "use crate::store::Store;\n"
            "use util::{helper as h, nested::deep};\n"
            "pub fn run() {\n"
            "    let mut s = Store::new();\n"
            "    s.add(1);\n"
            "    h();\n"
            "    deep();\n"
            "    util::helper();\n"
            "    crate::store::free();\n"
            "    self::local();\n"
            "    println!(\"{}\", 1);\n"
            "    Vec::<u8>::new();\n"
            "}\n"
            "fn local() {}\n"),
        "src/store.rs": (
            "pub struct Store { n: u32 }\n"
            "impl Store {\n"
            "    pub fn new() -> Self { Self::with(0) }\n"
            "    pub fn with(n: u32) -> Store { Store { n } }\n"
            "    pub fn add(&mut self, k: u32) { self.bump(); super::util::helper(); }\n"
            "    fn bump(&mut self) {}\n"
            "}\n"
            "pub fn free() {}\n"),
        "src/util.rs": "pub mod nested;\npub fn helper() {}\n",
        "src/util/nested.rs": "pub fn deep() {}\n",
    }, {
        "src/lib.rs::run -> src/store.rs::Store::new 1.0",
        "src/lib.rs::run -> src/store.rs::Store::add 0.9",
        "src/lib.rs::run -> src/util.rs::helper 1.0",
        "src/lib.rs::run -> src/util/nested.rs::deep 1.0",
        "src/lib.rs::run -> src/store.rs::free 1.0",
        "src/lib.rs::run -> src/lib.rs::local 1.0",
        "src/store.rs::Store::new -> src/store.rs::Store::with 1.0",
        "src/store.rs::Store::add -> src/store.rs::Store::bump 0.9",
        "src/store.rs::Store::add -> src/util.rs::helper 1.0",
    }),
    "receivers: declared types, traits, and what stays unbound": ({
        "src/main.rs": (
            "mod shapes;\n"
            "use shapes::{Circle, Shape};\n"
            "fn area_of(c: &Circle, s: &dyn Shape, b: Box<Circle>) -> f64 {\n"
            "    c.area();\n"
            "    s.area();\n"
            "    b.area();\n"
            "    let mut t: Circle = Circle { r: 1.0 };\n"
            "    t.grow();\n"
            "    let mut u = Circle { r: 2.0 };\n"
            "    u.grow();\n"
            "    let u = 3;\n"
            "    c.fmt_all();\n"
            "    0.0\n"
            "}\n"
            "fn generic<T: Shape>(x: T) { x.area(); T::name(); }\n"
            "#[cfg(unix)]\n"
            "fn sys() {}\n"
            "#[cfg(windows)]\n"
            "fn sys() {}\n"
            "fn main() {\n"
            "    let f = |x: u8| x;\n"
            "    f(1);\n"
            "    sys();\n"
            "    generic(Circle { r: 1.0 });\n"
            "}\n"),
        "src/shapes.rs": (
            "pub trait Shape {\n"
            "    fn area(&self) -> f64;\n"
            "    fn name() -> &'static str where Self: Sized { \"s\" }\n"
            "    fn twice(&self) -> f64 { self.area() * 2.0 }\n"
            "}\n"
            "pub struct Circle { pub r: f64 }\n"
            "impl Circle {\n"
            "    pub fn grow(&mut self) {}\n"
            "    pub fn fmt_all(&self) {}\n"
            "}\n"
            "impl Shape for Circle { fn area(&self) -> f64 { self.r } }\n"
            "impl std::fmt::Display for Circle {\n"
            "    fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result { Ok(()) }\n"
            "}\n"
            "impl std::fmt::Debug for Circle {\n"
            "    fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result { self.fmt(f) }\n"
            "}\n"),
    }, {
        "src/main.rs::area_of -> src/shapes.rs::Circle::area 0.9",
        "src/main.rs::area_of -> src/shapes.rs::Shape::area 0.9",
        "src/main.rs::area_of -> src/shapes.rs::Circle::grow 0.9",
        "src/main.rs::area_of -> src/shapes.rs::Circle::fmt_all 0.9",
        "src/main.rs::main -> src/main.rs::generic 1.0",
        "src/shapes.rs::Shape::twice -> src/shapes.rs::Shape::area 0.9",
    }),
    "crates of a workspace, and a file no crate reaches": ({
        "pkg-core/src/lib.rs": "pub mod parse;\npub fn version() {}\n",
        "pkg-core/src/parse.rs": "pub fn parse() { crate::version(); super::version(); }\n",
        "cli/src/main.rs": (
            "use pkg_core::parse::parse;\n"
            "fn main() { parse(); pkg_core::version(); version(); }\n"
            "fn version() {}\n"),
        "cli/tests/smoke.rs": "mod common;\n#[test]\nfn smoke() { common::setup(); }\n",
        "cli/tests/common/mod.rs": "pub fn setup() {}\n",
        "stray/orphan.rs": "fn f() { crate::version(); super::g(); g(); }\nfn g() {}\n",
    }, {
        "pkg-core/src/parse.rs::parse -> pkg-core/src/lib.rs::version 1.0",
        "cli/src/main.rs::main -> pkg-core/src/parse.rs::parse 1.0",
        "cli/src/main.rs::main -> pkg-core/src/lib.rs::version 1.0",
        "cli/src/main.rs::main -> cli/src/main.rs::version 1.0",
        "cli/tests/smoke.rs::smoke -> cli/tests/common/mod.rs::setup 1.0",
        "stray/orphan.rs::f -> stray/orphan.rs::g 1.0",
    }),
    "items and uses inside function bodies; globs": ({
        "src/lib.rs": (
            "mod a { pub fn x() {} pub fn y() {} }\n"
            "mod b { pub fn x() {} }\n"
            "mod c { pub fn z() {} }\n"
            "use a::*;\n"
            "use c::*;\n"
            "fn outer() {\n"
            "    fn x() {}\n"
            "    x();\n"
            "    y();\n"
            "    z();\n"
            "    {\n"
            "        use b::x as bx;\n"
            "        bx();\n"
            "    }\n"
            "}\n"
            "mod both { use super::a::*; use super::b::*; fn w() { x(); } }\n"),
    }, {
        "src/lib.rs::outer -> src/lib.rs::outer::x 1.0",
        "src/lib.rs::outer -> src/lib.rs::a::y 1.0",
        "src/lib.rs::outer -> src/lib.rs::c::z 1.0",
        "src/lib.rs::outer -> src/lib.rs::b::x 1.0",
    }),
}


def calls(db):
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    return {f"{e['source'].split('::', 1)[1]} -> {e['target'].split('::', 1)[1]} {e['confidence']}"
            for e in graph["edges"] if e["type"] == "CALLS"}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_rust_calls(tmp_path, case):
    files, expected = CASES[case]
    root = tmp_path / f"rustcalls_{uuid.uuid4().hex[:10]}"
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
