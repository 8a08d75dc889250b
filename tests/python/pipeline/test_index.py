"""index_repository end to end: stages, database file lifecycle, and the
structure of the stored graph."""

import json
import os
import pathlib
import uuid

import pytest

import vexlin_py

CACHE_DIR = "/tmp/vexlin"


def test_result_and_containment_chain(make_repo):
    repo = make_repo({"src/app/models.py": "class Order:\n    def total(self):\n        return 1\n",
                      "main.py": "print('hi')\n"})
    result = repo.index()
    assert list(result) == ["project_name", "node_count", "edge_count", "elapsed_ms"]
    assert result["project_name"] == repo.name
    p = repo.name
    edges = set(repo.edges())
    assert (p, f"{p}::__folder__::src", "CONTAINS_FOLDER") in edges
    assert (f"{p}::__folder__::src", f"{p}::__folder__::src/app", "CONTAINS_FOLDER") in edges
    assert (f"{p}::__folder__::src/app", f"{p}::src/app/models.py::__file__", "CONTAINS_FILE") in edges
    assert (p, f"{p}::main.py::__file__", "CONTAINS_FILE") in edges
    assert (f"{p}::src/app/models.py::__file__", f"{p}::src/app/models.py::Order", "CONTAINS_FILE") in edges
    assert result["node_count"] == len(repo.nodes())
    status = json.loads(vexlin_py.index_status(repo.db))
    assert status == {"indexed": True, "project_name": None,
                      "node_count": result["node_count"], "edge_count": result["edge_count"]}

    schema = json.loads(vexlin_py.get_graph_schema(repo.db))
    assert schema["node_labels"] == ["Class", "File", "Folder", "Method", "Project"]
    assert schema["edge_types"] == ["CONTAINS_FILE", "CONTAINS_FOLDER"]
    assert (schema["node_count"], schema["edge_count"]) == (result["node_count"],
                                                            result["edge_count"])
    listed = [e for e in json.loads(vexlin_py.list_projects(CACHE_DIR)) if e["name"] == p]
    assert listed == [{"name": p, "db_path": repo.db, "node_count": result["node_count"],
                       "edge_count": result["edge_count"]}]

    file_node = repo.node(f"{p}::src/app/models.py::__file__")
    assert file_node["file_path"] == f"{repo.root}/src/app/models.py"
    assert file_node["name"] == "models.py"
    order = repo.node(f"{p}::src/app/models.py::Order")
    assert order["file_path"] == "src/app/models.py"
    folder = repo.node(f"{p}::__folder__::src/app")
    assert (folder["label"], folder["name"], folder["file_path"]) == ("Folder", "app", None)


def test_empty_walk_leaves_the_old_database(make_repo):
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    first = repo.index()
    (repo.root / "a.py").unlink()
    (repo.root / "notes.txt").write_text("no source here\n")
    before = os.stat(repo.db)
    again = repo.index()
    assert (again["node_count"], again["edge_count"]) == (0, 0)
    assert os.stat(repo.db).st_mtime_ns == before.st_mtime_ns
    assert json.loads(vexlin_py.index_status(repo.db))["node_count"] == first["node_count"]


# Former bug: one file in another encoding failed the whole run (and the old
# database was gone by then).
LATIN1 = "# caf\u00e9, na\u00efve\ndef g():\n    return '\u00e9t\u00e9'\n".encode("latin-1")


def test_a_file_that_is_not_utf8_is_indexed_lossily(make_repo):
    repo = make_repo({"good.py": "def f():\n    pass\n", "z_bad.py": LATIN1})
    repo.index()
    g = repo.node(f"{repo.name}::z_bad.py::g")
    assert (g["line_start"], g["line_end"]) == (2, 3)
    # Python's own decoder is the oracle: every invalid sequence one U+FFFD.
    lines = LATIN1.decode("utf-8", "replace").splitlines()
    snippet = json.loads(vexlin_py.get_snippet(repo.db, g["qualified_name"], str(repo.root), 1))
    assert snippet["content"] == "\n".join(lines[0:3])
    assert "\ufffd" in snippet["content"]
    fan = json.loads(vexlin_py.trace_fan_with_body(repo.db, "g", str(repo.root), "both", 1, True))
    assert fan[0]["body"] == "\n".join(lines[1:3])


KNOWN_SLOW_TSX = (pathlib.Path(__file__).resolve().parents[2] / "fuzz" / "known_slow"
                  / "extract_tsx_10s_parse.tsx.input")


def test_files_the_parser_cannot_finish_keep_their_file_node_only(make_repo):
    # Former bug: either file made the whole repository unindexable. The TSX
    # grammar backtracks for many seconds on the first; the Python grammar's
    # scanner is quadratic in a run of comment lines inside a block.
    repo = make_repo({
        "slow.tsx": KNOWN_SLOW_TSX.read_bytes(),
        "comments.py": "def hidden():\n" + "    # note\n" * 20000 + "    pass\n",
        "good.py": "def f():\n    pass\n",
    })
    repo.index()
    p = repo.name
    by_file = {}
    for n in repo.nodes():
        parts = n["qualified_name"].split("::")
        if len(parts) > 2 and parts[1] != "__folder__":
            by_file.setdefault(parts[1], []).append(n["label"])
    assert by_file["slow.tsx"] == ["File"]
    assert by_file["comments.py"] == ["File"]
    assert sorted(by_file["good.py"]) == ["File", "Function"]
    edges = set(repo.edges())
    assert (p, f"{p}::slow.tsx::__file__", "CONTAINS_FILE") in edges
    # Their stamps are stored: nothing is reported as changed.
    assert json.loads(vexlin_py.detect_changes(repo.db, str(repo.root))) == []


def test_a_locked_database_stops_the_run_and_stays(make_repo, tmp_path):
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    repo.index()
    # Another process holds the database open.
    import subprocess, sys, textwrap
    holder = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(f"""
            import fcntl, sys, time
            f = open({repo.db!r}, "rb")
            fcntl.flock(f, fcntl.LOCK_EX)
            print("locked", flush=True)
            sys.stdin.read()
        """)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        with pytest.raises(RuntimeError) as info:
            repo.index()
        assert str(info.value) == "Store error: Database already open. Cannot acquire lock."
        assert os.path.exists(repo.db)
    finally:
        holder.stdin.close()
        holder.wait()
    assert repo.index()["node_count"] > 0


def test_old_database_damaged_behind_its_seal_is_replaced_and_a_foreign_file_stays(make_repo):
    repo = make_repo({"a.py": "def f():\n    return g()\n\ndef g():\n    pass\n"})
    repo.index()
    clean = repo.nodes()
    data = bytearray(open(repo.db, "rb").read())
    data[len(data) // 2] ^= 0x40
    open(repo.db, "wb").write(bytes(data))
    with pytest.raises(RuntimeError) as info:
        repo.nodes()
    assert str(info.value).startswith("Store error: DB corrupted: ")
    # The old file is only opened to be deleted: a run rebuilds it.
    repo.index()
    assert repo.nodes() == clean
    # A file that is no database at all still stops the run, and stays.
    open(repo.db, "w").write("not a database\n" * 500)
    with pytest.raises(RuntimeError) as info:
        repo.index()
    assert str(info.value).startswith("Store error: DB corrupted: ")
    assert open(repo.db).read().startswith("not a database")


def test_fast_mode_skips_tests_and_capitalised_mode_is_full(make_repo):
    repo = make_repo({"app.js": "function main() {}\n", "app.test.js": "function t() {}\n",
                      "docs/conf.py": "x = 1\n"})
    p = repo.name
    repo.index("fast")
    files = {n["qualified_name"] for n in repo.nodes(label="File")}
    assert files == {f"{p}::app.js::__file__"}
    repo.index("FAST")
    files = {n["qualified_name"] for n in repo.nodes(label="File")}
    assert files == {f"{p}::app.js::__file__", f"{p}::app.test.js::__file__",
                     f"{p}::docs/conf.py::__file__"}


def test_module_level_call_comes_from_the_file_node(make_repo):
    repo = make_repo({"tool.py": "def main():\n    pass\n\nmain()\n"})
    repo.index()
    p = repo.name
    assert (f"{p}::tool.py::__file__", f"{p}::tool.py::main", "CALLS") in repo.edges()


def test_routes_are_attached_to_their_handlers(make_repo):
    repo = make_repo({"api.py": (
        "@app.get('/a')\n@app.post('/b')\ndef index():\n    pass\n\n"
        "@app.get('/c')\ndef again():\n    pass\n"
        "router.get('/users', list_users)\n"
        "def list_users():\n    pass\n")})
    repo.index()
    p = repo.name
    # Two decorators on one handler: a node holds one route path, so the last
    # one written (the second decorator) stays, while the methods of both are
    # kept. The rule chooses this so that no route's method is lost.
    index = repo.node(f"{p}::api.py::index")
    assert index["properties"]["route_path"] == "/b"
    assert index["properties"]["route_method"] == "GET,POST"
    handler = repo.node(f"{p}::api.py::list_users")
    assert handler["properties"]["route_path"] == "/users"
    assert handler["properties"]["route_method"] == "GET"


class TestDatabasePath:
    def test_same_last_component_shares_one_database(self, tmp_path):
        name = f"shop_{uuid.uuid4().hex[:8]}"
        a = tmp_path / "a" / name
        b = tmp_path / "b" / name
        for d, fn in ((a, "alpha"), (b, "beta")):
            d.mkdir(parents=True)
            (d / "m.py").write_text(f"def {fn}():\n    pass\n")
        db = f"{CACHE_DIR}/{name}.grph"
        try:
            json.loads(vexlin_py.index_repository(str(a)))
            json.loads(vexlin_py.index_repository(str(b) + "/./"))
            names = {n["name"] for n in json.loads(vexlin_py.search_nodes(db, "", label="Function"))}
            assert names == {"beta"}
        finally:
            vexlin_py.delete_project(db)

    def test_hostile_paths_stay_inside_the_cache_directory(self, tmp_path, monkeypatch):
        # A last component of ".." makes the whole path text the project name;
        # its separators must not turn the database path into another directory.
        # The inner name is unique, so that runs of this test (another
        # checkout's suite at the same time) never share a database.
        work = tmp_path / f"w_{uuid.uuid4().hex[:8]}"
        inner = f"inner_{uuid.uuid4().hex[:8]}"
        (work / inner).mkdir(parents=True)
        (work / "m.py").write_text("def f():\n    pass\n")
        monkeypatch.chdir(work / inner)
        rel = f"../{inner}/.."
        result = json.loads(vexlin_py.index_repository(rel))
        assert result["project_name"] == rel
        expected = f"{CACHE_DIR}/.._{inner}_...grph"
        try:
            assert os.path.isfile(expected)
            assert not os.path.exists(os.path.normpath(f"{CACHE_DIR}/{rel}.grph"))
            assert result["node_count"] == len(json.loads(
                vexlin_py.search_nodes(expected, "", limit=1000)))
        finally:
            vexlin_py.delete_project(expected)


def test_temporaries_of_killed_runs_are_removed_but_live_ones_stay(make_repo):
    import fcntl
    repo = make_repo({"a.py": "def f():\n    pass\n"})
    other = f"{CACHE_DIR}/gone_{uuid.uuid4().hex[:8]}.grph"
    stale = [repo.db + ".writing-99999-0", other + ".writing-99999-0"]  # any project's
    live = repo.db + ".writing-99999-1"
    recent = other + ".writing-99999-2"  # unlocked, but it may be about to be locked
    # A project whose name holds the marker has a database, never a temporary.
    decoy = f"{CACHE_DIR}/x_{uuid.uuid4().hex[:8]}.writing-1-2.grph"
    for path in stale + [live, decoy]:
        with open(path, "wb") as f:
            f.write(b"partial")
        os.utime(path, (1, 1))
    with open(recent, "wb") as f:
        f.write(b"partial")
    holder = open(live, "rb")
    fcntl.flock(holder, fcntl.LOCK_EX)
    try:
        repo.index()
        assert [os.path.exists(p) for p in stale] == [False, False]
        assert os.path.exists(live) and os.path.exists(recent) and os.path.exists(decoy)
    finally:
        holder.close()
        for path in (live, recent, decoy):
            os.unlink(path)
    listed = {e["name"] for e in json.loads(vexlin_py.list_projects(CACHE_DIR))}
    assert repo.name in listed
    assert not any(".writing-" in name for name in listed)


@pytest.mark.parametrize("length", [250, 251, 255])
def test_a_long_folder_name_is_indexed(tmp_path, length):
    # Former bug: a last path component of 251 to 255 bytes failed the run
    # ("File name too long"), since ".grph" took the name past the limit.
    # The folder name ends in two-byte characters, one straddling the cut.
    stem = f"repo_{uuid.uuid4().hex[:8]}_"
    name = stem + "a" * (length - len(stem) - 27) + "\u00e9" * 12 + "\u20ac"
    assert len(name.encode()) == length
    root = tmp_path / name
    root.mkdir()
    (root / "a.py").write_text("def f():\n    pass\n")
    result = json.loads(vexlin_py.index_repository(str(root)))
    assert result["project_name"] == name
    listed = [e for e in json.loads(vexlin_py.list_projects(CACHE_DIR))
              if e["name"].startswith(stem)]
    try:
        assert len(listed) == 1
        entry = listed[0]
        if length <= 250:
            assert entry["name"] == name  # a name that fits is kept as it is
        else:
            short = entry["name"]
            # At most 255 bytes; the cut backs off a split character.
            assert 252 <= len(short.encode()) + len(".grph") <= 255
            prefix, digest = short.rsplit("-", 1)
            assert name.startswith(prefix) and len(digest) == 16
            assert "\ufffd" not in short  # cut at a character boundary
        assert entry["node_count"] == result["node_count"] > 0
        assert len(json.loads(vexlin_py.search_nodes(entry["db_path"], "f"))) >= 1
        # A second run finds and replaces the same file.
        again = json.loads(vexlin_py.index_repository(str(root)))
        assert again["node_count"] == result["node_count"]
        assert [e["db_path"] for e in json.loads(vexlin_py.list_projects(CACHE_DIR))
                if e["name"].startswith(stem)] == [entry["db_path"]]
    finally:
        for e in listed:
            vexlin_py.delete_project(e["db_path"])


def test_long_names_sharing_their_start_get_files_of_their_own(tmp_path):
    stem = f"repo_{uuid.uuid4().hex[:8]}_" + "b" * 229
    paths = []
    for tail in ("x" * 12, "y" * 12):
        root = tmp_path / (stem + tail)
        root.mkdir()
        (root / "a.py").write_text(f"def {tail[0]}():\n    pass\n")
        vexlin_py.index_repository(str(root))
    listed = [e for e in json.loads(vexlin_py.list_projects(CACHE_DIR))
              if e["name"].startswith(stem[:200])]
    try:
        assert len({e["db_path"] for e in listed}) == 2
    finally:
        for e in listed:
            vexlin_py.delete_project(e["db_path"])
