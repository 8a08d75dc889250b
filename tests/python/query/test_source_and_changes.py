"""get_snippet, trace_fan_with_body bodies, get_architecture and
detect_changes on indexed repositories."""

import json
import os
import shutil
import time

import pytest

import vexlin_py


def snippet(repo, qn, context=None):
    return json.loads(vexlin_py.get_snippet(repo.db, qn, str(repo.root), context))


def changes(repo, repo_path=None):
    return [(c["path"], c["change_type"])
            for c in json.loads(vexlin_py.detect_changes(repo.db, repo_path or str(repo.root)))]


def test_snippet_windows_and_bodies(make_repo):
    lines = [f"x{i} = {i}" for i in range(1, 100)]
    lines[9:12] = ["def target():", "    a = 1", "    return a"]  # lines 10 to 12
    repo = make_repo({"src/m.py": "\r\n".join(lines) + "\r\n", "src/util.ts": "export function u() {}\n"})
    repo.index()
    qn = f"{repo.name}::src/m.py::target"
    default = snippet(repo, qn)
    assert (default["line_start"], default["line_end"]) == (7, 15)
    assert default["content"].split("\n") == lines[6:15]
    assert "\r" not in default["content"]
    assert default["file_path"] == "src/m.py" and default["language"] == "py"
    exact = snippet(repo, qn, 0)
    assert exact["content"] == "def target():\n    a = 1\n    return a"
    assert snippet(repo, f"{repo.name}::src/util.ts::u", 0)["language"] == "ts"
    assert vexlin_py.get_snippet(repo.db, f"{repo.name}::__folder__::src", str(repo.root)) == "null"

    body = json.loads(vexlin_py.trace_fan_with_body(repo.db, "target", str(repo.root),
                                                    "both", 1, True))
    assert body[0]["node"]["qualified_name"] == qn
    assert body[0]["body"] == exact["content"]
    file_steps = [s for s in body if s["node"]["label"] == "File"]
    assert file_steps and all("body" not in s for s in file_steps)

    # The file shrinks below the node: an empty window at the end of the file.
    (repo.root / "src/m.py").write_text("only\nthree\nlines\n")
    shrunk = snippet(repo, qn, 0)
    assert (shrunk["line_start"], shrunk["line_end"], shrunk["content"]) == (4, 3, "")
    (repo.root / "src/m.py").unlink()
    with pytest.raises(RuntimeError, match=r"^IO error: No such file or directory \(os error 2\)$"):
        snippet(repo, qn)
    gone = json.loads(vexlin_py.trace_fan_with_body(repo.db, qn, str(repo.root), "both", 0, True))
    assert len(gone) == 1 and "body" not in gone[0]


def test_architecture_of_an_indexed_repository(make_repo):
    repo = make_repo({"src/a.py": "def f():\n    pass\n", "web/app.jsx": "const x = 1;\n",
                      "web/view.tsx": "export const v = 1;\n", "top.js": "function t() {}\n"})
    repo.index()
    arch = json.loads(vexlin_py.get_architecture(repo.db, "given name"))
    assert list(arch) == ["project_name", "languages", "top_files", "entry_points", "packages",
                          "summary"]
    assert arch["project_name"] == "given name"
    assert arch["languages"] == ["JavaScript", "Python", "TypeScript"]
    root = str(repo.root)
    file_nodes = json.loads(vexlin_py.search_nodes(repo.db, "", label="File", limit=1000))
    expected_files = sorted({n["file_path"] for n in file_nodes}, key=lambda s: s.encode())[:20]
    assert arch["top_files"] == expected_files
    assert {f"{root}/src/a.py", f"{root}/web/view.tsx", f"{root}/top.js"} <= set(expected_files)
    assert f"{root}/src" in arch["packages"] and "src" in arch["packages"]
    assert arch["packages"] == sorted(arch["packages"], key=lambda s: s.encode())
    assert arch["entry_points"] == []
    status = json.loads(vexlin_py.index_status(repo.db))
    assert arch["summary"] == f"{status['node_count']} nodes, {status['edge_count']} edges"


def test_detect_changes_lifecycle(make_repo):
    repo = make_repo({"a.py": "a = 1\n", "src/b.ts": "export const b = 1;\n",
                      "src/c.py": "c = 1\n", "app.test.ts": "test('x', () => {});\n"})
    repo.index()
    assert changes(repo) == []

    later = time.time() + 5
    os.utime(repo.root / "a.py", (later, later))                # touched
    repo.write("new.py", "n = 1\n")                              # added
    repo.write("node_modules/dep/index.js", "x\n")               # pruned by the walk
    (repo.root / "src/c.py").unlink()                            # gone since indexing
    assert changes(repo) == [("a.py", "modified"), ("new.py", "added"), ("src/c.py", "deleted")]

    repo.index("fast")  # the fast mode stores no stamp for the test file
    assert changes(repo) == [("app.test.ts", "added")]


def test_detect_changes_on_a_missing_database(make_repo, tmp_path):
    repo = make_repo({"a.py": "a = 1\n", "b/c.js": "c\n"})
    db = str(tmp_path / "fresh.grph")
    got = json.loads(vexlin_py.detect_changes(db, str(repo.root)))
    assert got == [{"path": "a.py", "change_type": "added"},
                   {"path": "b/c.js", "change_type": "added"}]
    assert os.path.exists(db)
