"""A small Cargo package with a Python script beside it, indexed and asked
through the `vexlin` command as a user would: callers by Rust's own names
(`Type::method`), test links, no edge across languages, an update."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import vexlin

PACKAGE = {
    "Cargo.toml": "[package]\nname = \"shop\"\nversion = \"0.1.0\"\n",
    "src/lib.rs": (
        "pub mod store;\n"
        "pub fn open() -> store::Store { store::Store::new() }\n"
    ),
    "src/store.rs": (
        "pub struct Store { items: Vec<String> }\n"
        "impl Store {\n"
        "    pub fn new() -> Self { Store { items: Vec::new() } }\n"
        "    pub fn add(&mut self, name: &str) { self.log(name); }\n"
        "    fn log(&self, _name: &str) {}\n"
        "}\n"
        "#[cfg(test)]\n"
        "mod tests;\n"
    ),
    "src/store/tests.rs": (
        "use super::Store;\n"
        "#[test]\n"
        "fn adds() { let mut s = Store::new(); s.add(\"a\"); }\n"
    ),
    "src/main.rs": (
        "fn main() {\n"
        "    let mut s = shop::open();\n"
        "    log(\"done\");\n"
        "}\n"
        "fn log(_msg: &str) {}\n"
    ),
    "tests/store.rs": "#[test]\nfn opens() { let _ = shop::open(); }\n",
    "tests/cli.rs": "#[test]\nfn runs() {}\n",
    # Same names in Python: no call may cross between the languages.
    "tools/log.py": "def log(msg):\n    pass\n\n\ndef open():\n    log('x')\n",
}


@pytest.fixture
def rust_package(tmp_path):
    # The folder's name is the package's, as Cargo's would be.
    root = tmp_path / f"case_{uuid.uuid4().hex[:10]}" / "shop"
    for rel, text in PACKAGE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    summary = json.loads(vexlin("index", str(root), "--json").stdout)
    yield root, summary
    remove_index(summary["db_path"])


def callers(root, symbol):
    done = vexlin("callers", symbol, "--repo", str(root), "--json")
    assert "changed since indexing" not in done.stderr
    return {(s["node"]["qualified_name"].split("::", 1)[1], s["via"]["confidence"])
            for s in json.loads(done.stdout)["steps"]}


def test_callers_by_rust_names_and_test_links(rust_package):
    root, _ = rust_package
    assert callers(root, "Store::new") == {
        ("src/lib.rs::open", 1.0), ("src/store/tests.rs::adds", 1.0)}
    assert callers(root, "Store::add") == {("src/store/tests.rs::adds", 0.9)}
    assert callers(root, "Store::log") == {("src/store.rs::Store::add", 0.9)}
    # The library by its package's name, from the binary and the tests.
    assert callers(root, "lib.rs::open") == {
        ("src/main.rs::main", 1.0), ("tests/store.rs::opens", 1.0)}
    # Each language's calls stay in that language.
    assert callers(root, "main.rs::log") == {("src/main.rs::main", 1.0)}
    assert callers(root, "log.py::log") == {("tools/log.py::open", 1.0)}

    graph = json.loads(vexlin("export", "--repo", str(root), "--format", "json").stdout)
    tests = {(e["source"].split("::")[1], e["target"].split("::")[1]) for e in graph["edges"]
             if e["type"] == "TESTS_FILE"}
    assert tests == {("src/store/tests.rs", "src/store.rs"), ("tests/store.rs", "src/store.rs"),
                     ("tests/cli.rs", "src/lib.rs")}


def test_an_edit_is_taken_by_the_update(rust_package):
    root, _ = rust_package
    (root / "src/main.rs").write_text(PACKAGE["src/main.rs"].replace(
        "    log(\"done\");\n", "    log(\"done\");\n    s.add(\"y\");\n"))
    done = vexlin("search", "Store", "--repo", str(root))
    assert "1 file changed since indexing" in done.stderr
    again = json.loads(vexlin("index", str(root), "--json").stdout)
    assert again["mode"] == "update"
    assert callers(root, "Store::add") == {
        ("src/store/tests.rs::adds", 0.9), ("src/main.rs::main", 0.9)}
