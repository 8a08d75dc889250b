"""Go definitions of a product index held against go/ast (definitions_oracle.go)
on fixtures that cover each kind of declaration."""

import json
import uuid

import pytest
import vexlin_py

from index_files import remove_index
from go_oracle import compare

FIXTURE = {
    "go.mod": "module example.com/m\n\ngo 1.19\n",
    "shapes/shapes.go": (
        "package shapes\n"
        "\n"
        "type (\n"
        "\tShape interface {\n"
        "\t\tArea() float64\n"
        "\t\tfmt.Stringer\n"
        "\t\tPerimeter() (p float64,\n"
        "\t\t\terr error)\n"
        "\t}\n"
        "\tSquare struct{ side float64 }\n"
        "\tCelsius float64\n"
        "\tAlias = Square\n"
        ")\n"
        "\n"
        "func (s Square) Area() float64 { return s.side * s.side }\n"
        "func (s *Square) Perimeter() (float64, error) {\n"
        "\treturn 4 * s.side, nil\n"
        "}\n"
        "func (Celsius) String() string { return \"\" }\n"
        "func ((Square)) Paren() {}\n"
    ),
    "generic/list.go": (
        "package generic\n"
        "\n"
        "type Number interface{ ~int | ~float64 }\n"
        "type List[T any] struct{ items []T }\n"
        "type Pair[K comparable, V any] struct{}\n"
        "\n"
        "func (l *List[T]) Push(v T) { l.items = append(l.items, v) }\n"
        "func (p Pair[K, V]) Key() (k K) { return }\n"
        "func Map[T, U any](xs []T, f func(T) U) []U { return nil }\n"
    ),
    "local/local.go": (
        "package local\n"
        "\n"
        "var handler = func() {\n"
        "\ttype inLiteral struct{}\n"
        "}\n"
        "\n"
        "func init() {}\n"
        "func init() {\n"
        "\ttype T struct{}\n"
        "\tif true {\n"
        "\t\ttype T interface{ M() }\n"
        "\t}\n"
        "}\n"
        "func _() {}\n"
        "func _() {}\n"
        "\n"
        "type R struct{}\n"
        "\n"
        "func (r R) Run() {\n"
        "\tgo func() {\n"
        "\t\ttype Inner int\n"
        "\t}()\n"
        "}\n"
    ),
    "local/local_test.go": (
        "package local_test\n"
        "\n"
        "import \"testing\"\n"
        "\n"
        "func TestRun(t *testing.T) {}\n"
    ),
}


@pytest.fixture
def go_fixture(tmp_path):
    root = tmp_path / f"gofix_{uuid.uuid4().hex[:10]}"
    for rel, text in FIXTURE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def test_every_definition_agrees_with_go_ast(go_fixture):
    db, root = go_fixture
    report = compare(db, root)
    assert report["files"] == 4
    assert report["unparsed_files"] == {}
    assert report["missing"] == [] and report["extra"] == []
    assert report["oracle"] == report["ours"] == 28


def test_the_walk_of_vexlin_py_takes_no_go_file(go_fixture):
    # The product's index took the .go files; vexlin_py's rules read none.
    _, root = go_fixture
    result = json.loads(vexlin_py.index_repository(root))
    assert result["node_count"] == 0
