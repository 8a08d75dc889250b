"""Rust definitions of a product index held against rustc's own parser
(rust_oracle.py) on fixtures that cover each kind of item, and the names
the fixture's items must have."""

import shutil
import uuid

import pytest

from index_files import remove_index
from rust_oracle import compare

pytestmark = pytest.mark.skipif(shutil.which("rustc") is None, reason="needs rustc")

FIXTURE = {
    "src/lib.rs": (
        "//! A crate.\n"
        "pub mod shapes;\n"
        "mod util {\n"
        "    pub fn helper() -> u32 { 1 }\n"
        "    pub mod deep { pub struct Deep; }\n"
        "}\n"
        "\n"
        "/// Documented.\n"
        "#[derive(Debug)]\n"
        "pub struct Point { pub x: i32, pub y: i32 }\n"
        "pub struct Pair(u8, u8);\n"
        "pub union Bits { a: u32, b: f32 }\n"
        "pub enum Color { Red, Green(u8), Blue { v: u8 } }\n"
        "pub type Id = u64;\n"
        "\n"
        "impl Point {\n"
        "    pub fn new(x: i32, y: i32) -> Self { Point { x, y } }\n"
        "    const ORIGIN: i32 = 0;\n"
        "    fn norm(&self) -> i32 {\n"
        "        fn square(v: i32) -> i32 { v * v }\n"
        "        struct Scratch;\n"
        "        square(self.x) + square(self.y)\n"
        "    }\n"
        "}\n"
        "\n"
        "pub trait Shape {\n"
        "    type Unit;\n"
        "    fn area(&self) -> f64;\n"
        "    fn describe(&self) -> String { String::new() }\n"
        "}\n"
        "\n"
        "impl Shape for Point {\n"
        "    type Unit = i32;\n"
        "    fn area(&self) -> f64 { 0.0 }\n"
        "}\n"
        "impl std::fmt::Display for Point {\n"
        "    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result { Ok(()) }\n"
        "}\n"
        "impl std::fmt::Debug for Pair {\n"
        "    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result { Ok(()) }\n"
        "}\n"
        "impl std::fmt::Display for Pair {\n"
        "    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result { Ok(()) }\n"
        "}\n"
        "impl<T: Clone> Shape for Vec<T> {\n"
        "    type Unit = T;\n"
        "    fn area(&self) -> f64 { 1.0 }\n"
        "}\n"
        "impl<'a> Shape for &'a mut [u8] {\n"
        "    type Unit = u8;\n"
        "    fn area(&self) -> f64 { 2.0 }\n"
        "}\n"
        "impl Shape for (u8,\n"
        "               u16) {\n"
        "    type Unit = u8;\n"
        "    fn area(&self) -> f64 { 3.0 }\n"
        "}\n"
        "\n"
        "extern \"C\" {\n"
        "    fn abs(x: i32) -> i32;\n"
        "}\n"
        "macro_rules! twice { ($e:expr) => { $e; $e } }\n"
        "const LIMIT: u32 = 3;\n"
        "static NAME: &str = \"n\";\n"
        "\n"
        "#[cfg(unix)]\n"
        "pub fn platform() {}\n"
        "#[cfg(windows)]\n"
        "pub fn platform() {}\n"
        "\n"
        "pub async unsafe fn special() {}\n"
        "\n"
        "#[cfg(test)]\n"
        "mod tests {\n"
        "    use super::*;\n"
        "    #[test]\n"
        "    fn builds() { let _ = Point::new(1, 2); }\n"
        "}\n"
    ),
    "src/shapes.rs": (
        "pub mod circle;\n"
        "pub struct Square;\n"
        "impl Square { pub fn side(&self) -> u8 { 1 } }\n"
    ),
    "src/shapes/circle.rs": (
        "pub struct Circle { r: f64 }\n"
        "impl crate::Shape for Circle {\n"
        "    type Unit = f64;\n"
        "    fn area(&self) -> f64 { self.r }\n"
        "}\n"
    ),
}


@pytest.fixture
def rust_fixture(tmp_path):
    root = tmp_path / f"rustfix_{uuid.uuid4().hex[:10]}"
    for rel, text in FIXTURE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def test_every_definition_agrees_with_rustc(rust_fixture):
    db, root = rust_fixture
    report = compare(db, root)
    assert report["files"] == 3
    assert report["unparsed_files"] == {}
    assert report["missing"] == [] and report["extra"] == []
    assert report["oracle"] == report["ours"]


def test_the_names_rust_users_expect(rust_fixture):
    db, root = rust_fixture
    from definitions_compare import indexed_definitions

    ours, _ = indexed_definitions(db, (".rs",))
    names = {(d[0], d[1], d[2]) for d in ours}
    for want in [
        ("src/lib.rs", "util::helper", "Function"),
        ("src/lib.rs", "util::deep::Deep", "Struct"),
        ("src/lib.rs", "Point", "Struct"),
        ("src/lib.rs", "Bits", "Struct"),
        ("src/lib.rs", "Color", "Enum"),
        ("src/lib.rs", "Id", "Class"),
        ("src/lib.rs", "Point::new", "Method"),
        ("src/lib.rs", "Point::norm::square", "Function"),
        ("src/lib.rs", "Point::norm::Scratch", "Struct"),
        ("src/lib.rs", "Shape", "Interface"),
        ("src/lib.rs", "Shape::area", "Method"),
        ("src/lib.rs", "Shape::describe", "Method"),
        ("src/lib.rs", "Point::area", "Method"),
        ("src/lib.rs", "Point::fmt", "Method"),
        ("src/lib.rs", "Pair::fmt", "Method"),
        ("src/lib.rs", "Pair::fmt@43", "Method"),
        ("src/lib.rs", "Vec::area", "Method"),
        ("src/lib.rs", "[u8]::area", "Method"),
        ("src/lib.rs", "(u8, u16)::area", "Method"),
        ("src/lib.rs", "platform", "Function"),
        ("src/lib.rs", "platform@69", "Function"),
        ("src/lib.rs", "tests::builds", "Function"),
        ("src/shapes.rs", "Square::side", "Method"),
        ("src/shapes/circle.rs", "Circle::area", "Method"),
    ]:
        assert want in names, want
    # Declarations, not definitions: extern functions, associated types and
    # constants, macros, constants and statics.
    short = {d[1].rsplit("::", 1)[-1] for d in ours}
    assert not short & {"abs", "Unit", "ORIGIN", "twice", "LIMIT", "NAME"}
