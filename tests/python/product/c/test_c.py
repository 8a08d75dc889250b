"""C under the product's rules: definitions and calls of a product index held
against libclang (c_oracle.py) on a fixture that has each kind of
definition and each way a call binds or must not, and the cases libclang
cannot judge (both branches of an #if, a build without its include flags)
checked by hand."""

import json
import uuid

import pytest
import vexlin_py

from c_oracle import compare
from index_files import remove_index

HEADER = """#ifndef SHAPES_H
#define SHAPES_H
#define SQUARE(x) ((x) * (x))
typedef struct point { int x, y; } point;
typedef struct {
  double w, h;
} rect_t;
typedef enum { RED, GREEN } color_t, *color_p;
typedef int (*visit_fn)(point *p);
union number { int i; double d; };
struct node;
typedef struct node node_t;
typedef struct list_s { int n; } list_t;
int area(rect_t r);
static inline int clamp(int v) { return v < 0 ? 0 : v; }
void usage(void);
int scale(int v);
int twice(int v);
/* from here on, twice(...) is the macro */
#define twice(x) (2 * (x))
#endif
"""

FIXTURE = {
    "include/shapes.h": HEADER,
    "src/shapes.c": """#include "shapes.h"
#include <stdio.h>
struct node {
  struct node *next;
  struct inner { int k; } in;
};
static int helper(int v) { return clamp(v) + 1; }
int area(rect_t r) { return helper((int)(r.w * r.h)); }
int scale(int v) { return SQUARE(v) + twice(v); }
static int walk(visit_fn scale, point *p) { return scale(p); }
enum mode { FAST, SLOW };
int tally(int n) {
  struct counter { int n; } c = {n};
  typedef long wide;
  int (*f)(int) = helper;
  return f(c.n) + printf("x") + walk(0, 0);
}
""",
    "src/main.c": """#include "../include/shapes.h"
#include <vec/vec.h>
static int helper(int v) { return v; }
int main(void) {
  rect_t r = {1, 2};
  usage();
  return area(r) + helper(1) + scale(2) + vec_len();
}
""",
    "deps/vec/vec.h": "static inline int vec_len(void) { return 0; }\n",
    "tools/a.c": "void usage(void) {}\nint twice(int v) { return v + v; }\n",
    # walk is static in src/shapes.c: no other file can call it
    "tools/b.c": "void usage(void) {}\nint walk(void *, void *);\nint run(void) { return walk(0, 0); }\n",
}


def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def compile_commands(root):
    return json.dumps([{"directory": str(root), "file": "src/main.c",
                        "command": "cc -Iinclude -I deps -c src/main.c"}])


@pytest.fixture
def c_fixture(tmp_path):
    root = tmp_path / f"cfix_{uuid.uuid4().hex[:10]}"
    write(root, FIXTURE)
    (root / "compile_commands.json").write_text(compile_commands(root))
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    yield db, str(root)
    remove_index(db)


def calls(db):
    """CALLS edges as (caller, callee, confidence), names without the project."""
    from vexlin import _engine

    graph = json.loads(_engine.export_graph(db))
    out = set()
    for e in graph["edges"]:
        if e["type"] == "CALLS":
            out.add((e["source"].split("::", 1)[1], e["target"].split("::", 1)[1],
                     e["confidence"]))
    return out


def test_definitions_and_calls_agree_with_libclang(c_fixture):
    db, root = c_fixture
    r = compare(db, root)
    assert r["files"] == 6
    assert r["missing"] == [] and r["extra"] == []
    assert r["oracle"] == r["ours"] == 27
    assert r["wrong_calls"] == [] and r["missed_calls"] == []
    assert r["oracle_calls"] == r["our_calls"] == 7


def test_each_call_binds_as_the_compiler_and_linker_would(c_fixture):
    db, _ = c_fixture
    got = calls(db)
    want = {
        # the file's own static, though main.c has one of that name too
        ("src/shapes.c::area", "src/shapes.c::helper", 1.0),
        ("src/main.c::main", "src/main.c::helper", 1.0),
        # a static inline function of a header the file includes
        ("src/shapes.c::helper", "include/shapes.h::clamp", 1.0),
        # through the -I of compile_commands.json, written <vec/vec.h>
        ("src/main.c::main", "deps/vec/vec.h::vec_len", 1.0),
        # declared in the header, defined once in another file: the linker's
        ("src/main.c::main", "src/shapes.c::area", 0.9),
        ("src/main.c::main", "src/shapes.c::scale", 0.9),
        ("src/shapes.c::tally", "src/shapes.c::walk", 1.0),
    }
    assert got == want
    # Not bound: usage() (two programs define it), SQUARE and twice (macros
    # by then, though a function twice is declared and defined), scale(p)
    # in walk (a parameter), f(...) (a local pointer), printf (outside the
    # repository), walk(0, 0) in tools/b.c (walk is static elsewhere).


def test_without_its_include_flags_an_angle_include_binds_nothing(tmp_path):
    root = tmp_path / f"cfix_{uuid.uuid4().hex[:10]}"
    write(root, FIXTURE)
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    try:
        got = calls(db)
        assert not any(c[1].endswith("vec_len") for c in got)
        # The quoted include is still found through the include folder.
        assert ("src/shapes.c::helper", "include/shapes.h::clamp", 1.0) in got
    finally:
        remove_index(db)


def test_both_branches_of_an_if_are_definitions_and_a_call_of_either_binds_nothing(tmp_path):
    root = tmp_path / f"cfix_{uuid.uuid4().hex[:10]}"
    write(root, {"x.c": ("#ifdef _WIN32\n"
                         "static int now(void) { return 1; }\n"
                         "#else\n"
                         "static int now(void) { return 2; }\n"
                         "#endif\n"
                         "int tick(void) { return now(); }\n")})
    from vexlin import _engine

    _engine.index(str(root))
    db = _engine.database_path(str(root))
    try:
        graph = json.loads(_engine.export_graph(db))
        names = {n["qualified_name"].split("::", 2)[2] for n in graph["nodes"]
                 if n["label"] == "Function"}
        assert names == {"now", "now@4", "tick"}
        assert calls(db) == set()
    finally:
        remove_index(db)


def test_the_walk_of_vexlin_py_takes_no_c_file(c_fixture):
    _, root = c_fixture
    assert json.loads(vexlin_py.index_repository(root))["node_count"] == 0
