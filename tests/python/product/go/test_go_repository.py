"""A small Go module with a Python script beside it, indexed and asked
through the `vexlin` command as a user would: callers across packages,
receivers, no edge across languages, the stale check, updates and test
links."""

import json
import uuid

import pytest

from index_files import remove_index
from product_support import vexlin

MODULE = {
    "go.mod": "module example.com/shop\n\ngo 1.19\n",
    "store/store.go": (
        "package store\n"
        "\n"
        "type Store struct{ items map[string]int }\n"
        "\n"
        "func New() *Store { return &Store{items: map[string]int{}} }\n"
        "\n"
        "func (s *Store) Add(name string) {\n"
        "\ts.items[name]++\n"
        "\ts.log(name)\n"
        "}\n"
        "\n"
        "func (s *Store) log(name string) {}\n"
    ),
    "store/store_test.go": (
        "package store\n"
        "\n"
        "import \"testing\"\n"
        "\n"
        "func TestAdd(t *testing.T) {\n"
        "\ts := New()\n"
        "\ts.Add(\"a\")\n"
        "}\n"
    ),
    "cmd/shop/main.go": (
        "package main\n"
        "\n"
        "import \"example.com/shop/store\"\n"
        "\n"
        "func main() {\n"
        "\ts := store.New()\n"
        "\ts.Add(\"x\")\n"
        "\tlog(\"done\")\n"
        "}\n"
        "\n"
        "func log(msg string) {}\n"
    ),
    # Same names in Python: no call may cross between the languages.
    "tools/log.py": "def log(msg):\n    pass\n\n\ndef New():\n    log('x')\n",
}


@pytest.fixture
def go_module(tmp_path):
    root = tmp_path / f"goshop_{uuid.uuid4().hex[:10]}"
    for rel, text in MODULE.items():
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


def test_callers_across_packages_and_receivers(go_module):
    root, _ = go_module
    assert callers(root, "store.go::New") == {
        ("cmd/shop/main.go::main", 1.0), ("store/store_test.go::TestAdd", 1.0)}
    assert callers(root, "Store.Add") == {
        ("cmd/shop/main.go::main", 0.9), ("store/store_test.go::TestAdd", 0.9)}
    assert callers(root, "Store.log") == {("store/store.go::Store.Add", 0.9)}
    # Each language's calls stay in that language.
    assert callers(root, "main.go::log") == {("cmd/shop/main.go::main", 1.0)}
    assert callers(root, "log.py::log") == {("tools/log.py::New", 1.0)}


def test_test_links_and_update_after_an_edit(go_module):
    root, summary = go_module
    graph = json.loads(vexlin("export", "--repo", str(root), "--format", "json").stdout)
    tests = {(e["source"].split("::")[1], e["target"].split("::")[1]) for e in graph["edges"]
             if e["type"] == "TESTS_FILE"}
    assert tests == {("store/store_test.go", "store/store.go")}

    (root / "cmd/shop/main.go").write_text(MODULE["cmd/shop/main.go"].replace(
        "\tlog(\"done\")\n", "\tlog(\"done\")\n\ts.Add(\"y\")\n"))
    done = vexlin("search", "Store", "--repo", str(root))
    assert "1 file changed since indexing" in done.stderr
    again = json.loads(vexlin("index", str(root), "--json").stdout)
    assert again["mode"] == "update"
    steps = json.loads(vexlin("callers", "Store.Add", "--repo", str(root), "--json").stdout)
    main = [s for s in steps["steps"] if s["node"]["name"] == "main"]
    assert len(main) == 1
