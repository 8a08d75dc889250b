"""Repositories built to trip the walk, the reads and the parser: links,
special files, changing trees, permissions, awkward names, deep trees and
very large inputs. Each gives the result or error that the walk and pipeline
rules say, never a hang, with bounded memory. Calls that could block run in
a child process under a timeout. (tests/stress/hostile_inputs.py adds a 50 MB
file of 900,000 definitions.)"""

import json
import os
import shutil
import socket
import subprocess
import sys

import pytest

import vexlin_py
from rel_support import NOBODY, child_env, db_of, project_sources, unique_name, write_tree

# Runs one call in a child; prints {"ok": parsed result} or {"error": text},
# with the child's peak RSS in MB.
CALL = """
import json, os, resource, sys, vexlin_py
name, *args = json.loads(sys.argv[1])
if sys.argv[2] == "nobody":
    # Dropped here, after the imports: the interpreter lives under a
    # directory only root may enter.
    os.setgroups([])
    os.setgid({nobody})
    os.setuid({nobody})
try:
    out = {{"ok": json.loads(getattr(vexlin_py, name)(*args))}}
except RuntimeError as e:
    out = {{"error": str(e)}}
# VmHWM, not ru_maxrss: the latter keeps the peak of the process this one
# was forked from (a large test runner) across exec.
out["peak_mb"] = next(int(l.split()[1]) for l in open("/proc/self/status")
                      if l.startswith("VmHWM:")) // 1024
print(json.dumps(out))
"""


def call_in_child(name, *args, timeout=120, as_nobody=False):
    proc = subprocess.run([sys.executable, "-c", CALL.format(nobody=NOBODY),
                           json.dumps([name, *args]), "nobody" if as_nobody else "root"],
                          capture_output=True, text=True, timeout=timeout, env=child_env())
    assert proc.returncode == 0, proc.stderr[-2000:]
    return json.loads(proc.stdout.splitlines()[-1])


def file_names(root):
    nodes = json.loads(vexlin_py.search_nodes(db_of(root), "", label="File", limit=10**6))
    return sorted(n["name"] for n in nodes)


def test_links_fifos_and_sockets_are_never_read(scratch):
    root = scratch / unique_name("special")
    write_tree(root, {"a.py": "def f():\n    return g()\n\ndef g():\n    return 1\n",
                      "sub/b.py": "def h():\n    pass\n"})
    os.symlink(".", root / "self_loop")
    os.symlink("..", root / "sub" / "up")
    os.symlink("l2", root / "l1")
    os.symlink("l1", root / "l2")
    os.symlink("a.py", root / "alias.py")
    os.symlink("/dev/zero", root / "zero.py")
    os.mkfifo(root / "pipe.py")
    server = socket.socket(socket.AF_UNIX)
    server.bind(str(root / "sock.py"))
    try:
        result = call_in_child("index_repository", str(root), timeout=60)
        assert result["ok"]["node_count"] > 0, result
        assert file_names(root) == ["a.py", "b.py"]

        # Files that became special after the run: read at query time, never
        # opened for reading in a way that waits.
        qn = f"{root.name}::a.py::f"
        os.unlink(root / "a.py")
        os.mkfifo(root / "a.py")
        assert call_in_child("get_snippet", db_of(root), qn, str(root), timeout=60)["error"] == (
            "IO error: not a regular file")
        fan = call_in_child("trace_fan_with_body", db_of(root), qn, str(root), "both", 1, True,
                            timeout=60)["ok"]
        assert [s["node"]["name"] for s in fan] == ["f", "g", "a.py"]
        assert all("body" not in s for s in fan if s["node"]["file_path"] == "a.py")
        changes = call_in_child("detect_changes", db_of(root), str(root), timeout=60)["ok"]
        assert {"path": "a.py", "change_type": "deleted"} in changes
        os.unlink(root / "a.py")
        os.symlink("/dev/zero", root / "a.py")  # a device: endless data
        assert call_in_child("get_snippet", db_of(root), qn, str(root), timeout=60)["error"] == (
            "IO error: not a regular file")
    finally:
        server.close()


# Rewrites, deletes and swaps files of a repository until killed.
CHURN = """
import os, random, sys
root, rng = sys.argv[1], random.Random(4)
names = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
while True:
    path = rng.choice(names)
    action = rng.randrange(4)
    try:
        if action == 0:
            os.unlink(path)
        elif action == 1:
            with open(path, "w") as f:
                f.write("def rewritten():\\n    return 1\\n" * rng.randrange(1, 50))
        elif action == 2:
            tmp = path + ".swap"
            with open(tmp, "w") as f:
                f.write("class Swapped:\\n    pass\\n")
            os.replace(tmp, path)
        else:
            if os.path.exists(path):
                os.unlink(path)
            os.mkfifo(path)
            os.unlink(path)
            with open(path, "w") as f:
                f.write("x = 1\\n")
    except OSError:
        pass
"""


def test_files_changing_during_index_runs(scratch):
    root = scratch / unique_name("churned")
    write_tree(root, project_sources(60))
    churn = subprocess.Popen([sys.executable, "-c", CHURN, str(root)])
    seen = {}
    try:
        for _ in range(12):
            result = call_in_child("index_repository", str(root), timeout=120)
            if "ok" in result:
                kind = "ok"
                assert result["ok"]["node_count"] > 0
            else:
                # A file gone between the walk and its read, or a directory
                # gone from under the walk, or a FIFO met at read time.
                kind = result["error"]
                assert kind.startswith(("IO error: ", "IO error for operation on ")), kind
                assert kind.endswith(("No such file or directory (os error 2)",
                                      "not a regular file")), kind
            seen[kind] = seen.get(kind, 0) + 1
    finally:
        churn.kill()
        churn.wait()
    # Once the tree is still, the next run succeeds.
    for path in root.rglob("*"):
        if path.is_fifo():
            path.unlink()
    assert "ok" in call_in_child("index_repository", str(root), timeout=120)


def chown_tree(root, uid):
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.lchown(name, uid, uid)


def test_unreadable_files_and_directories(scratch):
    cases = {
        "dir": ("secret", lambda r: (r / "secret").chmod(0),
                lambda r: f"IO error for operation on {r}/secret: Permission denied (os error 13)"),
        "file": ("hidden.py", lambda r: (r / "hidden.py").chmod(0),
                 lambda r: "IO error: Permission denied (os error 13)"),
    }
    for kind, (_, lock_out, message) in cases.items():
        root = scratch / unique_name(f"unreadable_{kind}")
        write_tree(root, {"a.py": "def f():\n    pass\n", "secret/s.py": "def s():\n    pass\n",
                          "hidden.py": "def h():\n    pass\n",
                          # An unreadable ignore file below the root is no error.
                          "sub/.ignore": "x.py\n", "sub/x.py": "", "sub/y.py": "def y():\n  pass\n"})
        (root / ".git").mkdir()
        chown_tree(root, NOBODY)
        (root / "sub" / ".ignore").chmod(0)
        lock_out(root)
        result = call_in_child("index_repository", str(root), as_nobody=True)
        assert result == {"error": message(root), "peak_mb": result["peak_mb"]}, kind
        assert not os.path.exists(db_of(root))

    # A snippet whose file its caller may not read.
    root = scratch / unique_name("snippet_perm")
    write_tree(root, {"a.py": "def f():\n    pass\n"})
    json.loads(vexlin_py.index_repository(str(root)))
    chown_tree(root, NOBODY)
    os.chown(db_of(root), NOBODY, NOBODY)
    (root / "a.py").chmod(0)
    result = call_in_child("get_snippet", db_of(root), f"{root.name}::a.py::f", str(root),
                           as_nobody=True)
    assert result["error"] == "IO error: Permission denied (os error 13)"


def test_names_with_invalid_utf8_newlines_and_quotes(scratch):
    root = scratch / unique_name("names")
    root.mkdir()
    raw = os.fsencode(root)
    entries = {
        b"bad\xffname.py": b"def in_bad():\n    pass\n",
        b"dir\xfe/inner.py": b"def in_bad_dir():\n    pass\n",
        b"new\nline.py": b"def in_newline():\n    pass\n",
        b"quo\"te's\\.py": b"def in_quotes():\n    pass\n",
        "caf\u00e9/\u00fcber.py".encode(): b"def in_unicode():\n    pass\n",
    }
    for rel, text in entries.items():
        path = raw + b"/" + rel
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text)
    json.loads(vexlin_py.index_repository(str(root)))
    assert file_names(root) == sorted(["bad\ufffdname.py", "inner.py", "new\nline.py",
                                       "quo\"te's\\.py", "\u00fcber.py"])
    db = db_of(root)
    for rel, fn in [("new\nline.py", "in_newline"), ("quo\"te's\\.py", "in_quotes"),
                    ("caf\u00e9/\u00fcber.py", "in_unicode")]:
        snippet = json.loads(vexlin_py.get_snippet(db, f"{root.name}::{rel}::{fn}", str(root), 0))
        assert snippet["content"] == f"def {fn}():\n    pass"
    # The stored path is the lossy text: it names no file on disk.
    with pytest.raises(RuntimeError, match=r"^IO error: No such file or directory \(os error 2\)$"):
        vexlin_py.get_snippet(db, f"{root.name}::bad\ufffdname.py::in_bad", str(root))
    # Stamps are kept under the same lossy names, so nothing looks changed.
    assert json.loads(vexlin_py.detect_changes(db, str(root))) == []


def make_deep(root, levels, name):
    """levels nested directories named name, with a Python file at the
    bottom; built with descriptors, as the path may exceed PATH_MAX."""
    root.mkdir()
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(levels):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        leaf = os.open("deep.py", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(leaf, b"def bottom():\n    pass\n")
        os.close(leaf)
    finally:
        os.close(fd)


def test_a_thousand_levels_of_directories(scratch):
    root = scratch / unique_name("deep")
    make_deep(root, 1000, "d")
    result = call_in_child("index_repository", str(root))
    # Project, 1000 folders, the file and its function.
    assert result["ok"]["node_count"] == 1003, result
    assert result["ok"]["edge_count"] == 1002, result
    folders = json.loads(vexlin_py.search_nodes(db_of(root), "", label="Folder", limit=10**6))
    assert len(folders) == 1000

    # Deeper than a path can name: the walk gets there through descriptors,
    # the read by path fails cleanly.
    too_deep = scratch / unique_name("toodeep")
    make_deep(too_deep, 1000, "dddddd")
    result = call_in_child("index_repository", str(too_deep))
    assert result["error"] == "IO error: File name too long (os error 36)", result
    shutil.rmtree(too_deep)


LARGE_INPUTS = [
    # name, file, text maker, expected (node, edge) counts or None, peak RSS bound (MB)
    ("minified", "app.min.js",
     lambda: "".join(f"function f{i}(a){{return f{i + 1}(a)+{i}}};" for i in range(125_000)),
     (125_002, 250_000), 1500),
    ("nested_py", "deep.py", lambda: "x = " + "(" * 100_000 + "1" + ")" * 100_000 + "\n",
     (2, 1), 400),
    ("nested_js", "deep.js", lambda: "const x = " + "[" * 100_000 + "1" + "]" * 100_000 + ";\n",
     (2, 1), 400),
    ("string_50mb", "blob.js",
     lambda: "function a() { return 1; }\nconst blob = '" + "x" * (50 << 20) +
             "';\nfunction b() { return a(); }\n",
     (4, 4), 600),
]


@pytest.mark.parametrize("name,rel,make,counts,peak_mb", LARGE_INPUTS,
                         ids=[c[0] for c in LARGE_INPUTS])
def test_large_inputs(scratch, name, rel, make, counts, peak_mb):
    root = scratch / unique_name(name)
    write_tree(root, {rel: make()})
    result = call_in_child("index_repository", str(root), timeout=300)
    assert "ok" in result, result
    assert (result["ok"]["node_count"], result["ok"]["edge_count"]) == counts
    assert result["peak_mb"] < peak_mb, result
