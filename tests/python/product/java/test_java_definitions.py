"""Java definitions of a product index held against javac's parser
(DefinitionsOracle.java) on fixtures that cover each kind of declaration."""

import uuid

import pytest

from index_files import remove_index
from java_oracle import compare

FIXTURE = {
    "src/main/java/shop/Store.java": (
        "package shop;\n"
        "\n"
        "import java.util.*;\n"
        "\n"
        "@Deprecated\n"
        "public class Store<T> implements Comparable<Store<T>> {\n"
        "  private final Map<String, Integer> items = new HashMap<>();\n"
        "  private final Runnable onChange = new Runnable() {\n"
        "    public void run() {}\n"
        "  };\n"
        "\n"
        "  public Store() { this(16); }\n"
        "  public Store(int capacity) {}\n"
        "\n"
        "  public void add(String name) { add(name, 1); }\n"
        "  public void add(String name, int n) {\n"
        "    class Audit { void log() {} }\n"
        "    new Thread(new Runnable() { public void run() {} }) {\n"
        "      @Override public void run() {}\n"
        "    }.start();\n"
        "  }\n"
        "  public void add(List<Map<String, T>> batch, String... names) {}\n"
        "  public int compareTo(Store<T> other) { return 0; }\n"
        "\n"
        "  static class Entry {\n"
        "    Entry(String key) {}\n"
        "    class Deep {}\n"
        "  }\n"
        "}\n"
    ),
    "src/main/java/shop/Kinds.java": (
        "package shop;\n"
        "\n"
        "interface Priced {\n"
        "  double price();\n"
        "  default double tax() { return price() * 0.2; }\n"
        "}\n"
        "\n"
        "@interface Audited {\n"
        "  String value() default \"\";\n"
        "  int level();\n"
        "}\n"
        "\n"
        "enum Color {\n"
        "  RED {\n"
        "    int code() { return 1; }\n"
        "  },\n"
        "  GREEN(new Object() {}),\n"
        "  BLUE;\n"
        "  Color() {}\n"
        "  Color(Object o) {}\n"
        "  int code() { return 0; }\n"
        "}\n"
        "\n"
        "record Point(int x, int y) {\n"
        "  Point {\n"
        "    if (x < 0) throw new IllegalArgumentException();\n"
        "  }\n"
        "  Point(int xy) { this(xy, xy); }\n"
        "  static Point origin() { return new Point(0, 0); }\n"
        "}\n"
    ),
}


@pytest.fixture
def java_fixture(tmp_path):
    root = tmp_path / f"javafix_{uuid.uuid4().hex[:10]}"
    for rel, text in FIXTURE.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def test_every_definition_agrees_with_javac(java_fixture):
    db, root = java_fixture
    report = compare(db, root)
    assert report["files"] == 2
    assert report["unparsed_files"] == {}
    assert report["missing"] == [] and report["extra"] == []
    assert report["oracle"] == report["ours"]
    names = {d[1] for d in compare(db, root)["missing"]}
    assert not names
