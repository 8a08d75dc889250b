"""`vexlin watch` started as a user starts it, and the decision of which
changed paths can matter, held against what the engine's walk indexes."""

import json
import os
import queue
import signal
import subprocess
import threading
import time
import uuid

import pytest

from index_files import remove_index
from product_support import SHOP, VEXLIN, few_watches, vexlin
from vexlin.project import database_path
from vexlin.watch import ChangeFilter


def git(root, *args):
    subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


def write_tree(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def indexed_files(root, fast):
    """The files the engine's walk picked up, relative to root."""
    args = ["index", str(root), "--json", "--full"] + (["--fast"] if fast else [])
    db = json.loads(vexlin(*args).stdout)["db_path"]
    try:
        doc = json.loads(vexlin("export", "--db", db, "--repo", str(root), "--no-check").stdout)
    finally:
        remove_index(db)
    return {n["qualified_name"].split("::")[1] for n in doc["nodes"] if n["label"] == "File"}


# Every kind of place a file can be in: plain sources, other files, pruned
# directories, git's rules from several files (a negation, a directory
# pattern, a nested .gitignore, a tracked file the rules name) and editor
# leftovers.
FILTER_TREE = {
    ".gitignore": "build/\n*.gen.py\n!keep.gen.py\n",
    "app.py": "def app():\n    pass\n",
    "web/page.tsx": "export function Page() { return 1; }\n",
    "web/old.mjs": "export const x = 1;\n",
    "README.md": "# hi\n",
    "notes.txt": "notes\n",
    "app.py~": "backup\n",
    ".app.py.swp": "swap\n",
    "build/out.js": "var built = 1;\n",
    "x.gen.py": "generated = 1\n",
    "keep.gen.py": "kept = 1\n",
    "sub/.gitignore": "local.py\n",
    "sub/local.py": "local = 1\n",
    "sub/shared.py": "shared = 1\n",
    "docs/conf.py": "project = 'x'\n",
    "lib/node_modules/dep/index.js": "module.exports = 1;\n",
    # A repository inside: its own rules, not its parent's.
    "nested/x.gen.py": "nested_generated = 1\n",
    "nested/.gitignore": "own.py\n",
    "nested/own.py": "own = 1\n",
    # A ".git" inside the tree would make its directory a repository of its
    # own; the repository's own .git holds that case.
    # Directories the walk prunes by name in every mode, and only in fast mode.
    **{f"pruned/{name}/m.py": "m = 1\n" for name in
       ("node_modules", ".venv", "__pycache__", "site-packages", "vendor", "tmp", "docs",
        "__tests__", "fixtures", "build", "scripts")},
    # Languages only the product's walk takes.
    "svc/server.go": "package svc\n",
    "svc/Api.java": "class Api {}\n",
    # Files the fast mode skips by name.
    "app/mock_service.py": "mocked = 1\n",
    "app/view.test.js": "t = 1;\n",
}


@pytest.mark.parametrize("fast", [False, True])
def test_paths_that_matter_are_the_ones_the_walk_reads(tmp_path, fast):
    root = tmp_path / f"filtered_{uuid.uuid4().hex[:10]}"
    write_tree(root, FILTER_TREE)
    git(root, "init", "-q")
    git(root / "nested", "init", "-q")
    git(root, "add", "-f", "build/out.js")  # tracked, yet the walk leaves it out
    (root / ".git/hooks/x.py").write_text("x = 1\n")
    every = {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}
    oracle = indexed_files(root, fast)
    # The fixture is what it says.
    assert {"app.py", "sub/shared.py", "keep.gen.py", "nested/x.gen.py", "svc/server.go",
            "svc/Api.java"} <= oracle
    assert not {"x.gen.py", "nested/own.py"} & oracle
    relevant = ChangeFilter(str(root), fast=fast).relevant(str(root / rel) for rel in sorted(every))
    relevant = {os.path.relpath(p, root) for p in relevant}
    # Ignore files matter too: their rules decide what else is read.
    assert relevant == oracle | {".gitignore", "sub/.gitignore", "nested/.gitignore"}


def test_gone_paths_matter_when_they_were_sources_or_directories(tmp_path):
    root = tmp_path / "gone"
    write_tree(root, {"a.py": "", "pkg.v2/b.py": "", "a.py~": "", "node_modules/c.js": "",
                      "notes.txt": ""})
    changes = ChangeFilter(str(root))
    os.rename(root / "pkg.v2", tmp_path / "moved_out")
    for rel in ("a.py", "a.py~", "node_modules/c.js", "notes.txt"):
        os.unlink(root / rel)
    asked = ["a.py", "pkg.v2", "a.py~", "node_modules/c.js", "notes.txt", "never_there"]
    got = changes.relevant(str(root / rel) for rel in asked)
    assert got == [str(root / "a.py"), str(root / "pkg.v2")]
    # A directory that arrives later counts once it is gone again.
    (root / "late").mkdir()
    assert changes.relevant([str(root / "late")]) == [str(root / "late")]
    (root / "late").rmdir()
    assert changes.relevant([str(root / "late")]) == [str(root / "late")]


class Watcher:
    """`vexlin watch` as a subprocess; its lines read on a thread so that
    waiting for one has a deadline instead of blocking."""

    def __init__(self, *args, prefix=(), env=None):
        # A shell that starts a job in the background ignores SIGINT for it;
        # a terminal's Ctrl-C reaches a process with the default handler.
        self.proc = subprocess.Popen(
            [*prefix, VEXLIN, "watch", *args], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.lines: queue.Queue = queue.Queue()
        self.errors: queue.Queue = queue.Queue()
        self.stopped = None
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines),
                         daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors),
                         daemon=True).start()

    @staticmethod
    def _read(stream, lines):
        for line in stream:
            lines.put(line)
        lines.put(None)

    @staticmethod
    def _rest(lines) -> str:
        rest = []
        while (line := lines.get(timeout=30)) is not None:
            rest.append(line)
        return "".join(rest)

    def next_line(self, timeout=60) -> str:
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no update within {timeout} s") from None
        if line is None:
            self.proc.wait(timeout=30)
            raise AssertionError(f"vexlin watch ended: {self._rest(self.errors)}")
        return line

    def next_error(self, timeout=60) -> str:
        try:
            line = self.errors.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"nothing on stderr within {timeout} s") from None
        assert line is not None, "vexlin watch ended"
        return line

    def next_update(self) -> dict:
        return json.loads(self.next_line())

    def stop(self):
        """Ctrl-C; the exit status, what was left unread on stdout and on stderr."""
        if self.stopped is not None:
            return self.stopped
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(timeout=30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.stopped = code, self._rest(self.lines), self._rest(self.errors)
        return self.stopped


def replace(path, text):
    """Saves as editors do: a swap file beside it, renamed over it."""
    swap = path.parent / f".{path.name}.swp"
    swap.write_text(text)
    os.replace(swap, path)


def test_watch_keeps_the_graph_in_step_and_stops_on_ctrl_c(tmp_path):
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, {**SHOP, ".gitignore": "ignored/\n"})
    git(root, "init", "-q")
    git(root, "add", "-A")
    git(root, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "commit", "-qm", "shop")
    first = json.loads(vexlin("index", str(root), "--json").stdout)
    db = first["db_path"]
    # Exit status 1 is "no match", which several steps expect.
    found = lambda name: {n["name"] for n in json.loads(
        vexlin("search", name, "--repo", str(root), "--no-check", "--json",
               check=False).stdout)["results"]}
    watcher = Watcher("--json", str(root))
    try:
        # What `vexlin index` recorded is what the watcher starts from.
        start = watcher.next_update()
        assert start["mode"] == "unchanged", start
        # One key set: an update as `vexlin index --json` writes one.
        assert set(start) == set(first), set(start) ^ set(first)

        def edit():
            # The ignored file goes first, so both usually land in one batch
            # and the batch must name only the source file.
            write_tree(root, {"ignored/gen.py": "def not_seen():\n    pass\n"})
            replace(root / "models.py", SHOP["models.py"] + "\n\ndef refund(order):\n"
                                                            "    return validate(order)\n")

        def add_package():
            # Written outside and moved in whole: one event, the file complete.
            write_tree(tmp_path / "staging", {"pkg/extra.py": "def brand_new():\n    return 1\n"})
            os.rename(tmp_path / "staging/pkg", root / "pkg")

        steps = [
            # (what is done, the paths the update may name, files added/changed/deleted,
            #  a name now found, a name now gone)
            (edit, {"models.py"}, (0, 1, 0), "refund", "not_seen"),
            (add_package, {"pkg", "pkg/extra.py"}, (1, 0, 0), "brand_new", None),
            (lambda: (root / "app.py").unlink(), {"app.py"}, (0, 0, 1), None, "format_total"),
            (lambda: os.rename(root / "web", tmp_path / "web_moved_out"), {"web"}, (0, 0, 1),
             None, "greet"),
            # New rules: what they no longer ignore is read.
            (lambda: replace(root / ".gitignore", "web_moved_out/\n"), {".gitignore"}, (1, 0, 0),
             "not_seen", None),
        ]
        for i, (act, paths, files, seen, gone) in enumerate(steps):
            act()
            run = watcher.next_update()
            assert run["mode"] == "update", (i, run)
            assert run["changed_paths"] and set(run["changed_paths"]) <= paths, (i, run)
            assert (run["files_added"], run["files_changed"], run["files_deleted"]) == files, \
                (i, run)
            assert seen is None or seen in found(seen), i
            assert gone is None or gone not in found(gone), i
        code, rest, err = watcher.stop()
        assert code == 0 and rest == "" and "Traceback" not in err, err
    finally:
        watcher.stop()
        remove_index(db)


def test_watch_prints_one_line_per_update(tmp_path):
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, SHOP)
    watcher = Watcher(str(root))
    try:
        # No database yet: the first run rebuilds and says why.
        line = watcher.next_line()
        assert line.startswith("rebuilt 3 files (") and line.endswith(" edges\n"), line
        replace(root / "app.py", SHOP["app.py"] + "\n\ndef later():\n    pass\n")
        line = watcher.next_line()
        assert line.startswith("updated 1 file (1 changed) in "), line
        assert line.endswith(" edges: app.py\n"), line  # which file
        assert watcher.stop() == (0, "", "")
    finally:
        watcher.stop()
        remove_index(database_path(str(root)))


@pytest.mark.parametrize("in_git", [False, True])
def test_watch_outlives_a_file_name_that_is_not_utf8(tmp_path, in_git):
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, SHOP)
    if in_git:
        git(root, "init", "-q")
    found = lambda name: {n["name"] for n in json.loads(
        vexlin("search", name, "--repo", str(root), "--no-check", "--json",
               check=False).stdout)["results"]}
    watcher = Watcher("--json", str(root))
    try:
        assert watcher.next_update()["mode"] == "rebuild"
        # Written outside and moved in: the file arrives complete.
        staged = os.fsencode(tmp_path) + b"/caf\xe9.py"
        with open(staged, "w") as f:
            f.write("def cafe_latin1():\n    return 1\n")
        os.rename(staged, os.fsencode(root) + b"/caf\xe9.py")
        run = watcher.next_update()
        assert run["mode"] == "update" and run["files_added"] == 1, run
        assert "cafe_latin1" in found("cafe_latin1")
        # Still watching: the next save is seen as before.
        replace(root / "app.py", SHOP["app.py"] + "\n\ndef later():\n    pass\n")
        run = watcher.next_update()
        assert (run["files_added"], run["files_changed"], run["files_deleted"]) == (0, 1, 0), run
        assert "later" in found("later")
        code, rest, err = watcher.stop()
        assert code == 0 and rest == "" and "Traceback" not in err, err
    finally:
        watcher.stop()
        remove_index(database_path(str(root)))


def test_watch_beyond_the_systems_watch_limit_says_so_once_and_still_follows(tmp_path):
    prefix = few_watches(5)
    if prefix is None:
        pytest.skip("no user namespaces here")
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, {f"d{i}/m{i}.py": f"def m{i}():\n    return {i}\n" for i in range(12)})
    found = lambda name: {n["name"] for n in json.loads(
        vexlin("search", name, "--repo", str(root), "--no-check", "--json",
               check=False).stdout)["results"]}
    watcher = Watcher("--json", str(root), prefix=prefix)
    try:
        assert watcher.next_update()["mode"] == "rebuild"
        steps = [
            (lambda: replace(root / "d3/m3.py", "def edited_m3():\n    return 3\n"),
             "edited_m3"),
            # A directory made after the start, beyond the limit as well.
            (lambda: write_tree(root, {"late/n.py": "def late_n():\n    return 1\n"}), "late_n"),
        ]
        for i, (act, name) in enumerate(steps):
            act()
            run = watcher.next_update()
            assert run["mode"] == "update", (i, run)
            assert name in found(name), i
        code, rest, err = watcher.stop()
    finally:
        watcher.stop()
        remove_index(database_path(str(root)))
    assert code == 0 and "Traceback" not in err, err
    lines = err.splitlines()
    assert len(lines) == 1 and "max_user_watches" in lines[0], err


def test_a_save_is_a_one_file_update_and_runs_that_change_nothing_print_nothing(tmp_path):
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, SHOP)
    git(root, "init", "-q")
    watcher = Watcher("--json", str(root))
    try:
        assert watcher.next_update()["mode"] == "rebuild"
        replace(root / "models.py", SHOP["models.py"] + "\n\ndef refund(order):\n"
                                                        "    return validate(order)\n")
        run = watcher.next_update()
        assert (run["mode"], run["walked"], run["changed_paths"]) == \
            ("update", False, ["models.py"]), run
        assert (run["files_added"], run["files_changed"], run["files_deleted"]) == (0, 1, 0)
        # A run that finds nothing new (an empty folder makes the engine
        # walk, and the walk finds no file changed) prints no line: the next
        # line is the next save's.
        (root / "empty_dir").mkdir()
        time.sleep(5)
        replace(root / "app.py", SHOP["app.py"] + "\n\ndef later():\n    pass\n")
        run = watcher.next_update()
        assert (run["mode"], run["changed_paths"]) == ("update", ["app.py"]), run
        code, rest, err = watcher.stop()
        assert (code, rest, err) == (0, "", ""), (rest, err)
    finally:
        watcher.stop()
        remove_index(database_path(str(root)))


def test_after_a_failed_update_the_next_one_applies_the_failed_batch(tmp_path):
    import fcntl

    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, SHOP)
    found = lambda name: {n["name"] for n in json.loads(
        vexlin("search", name, "--repo", str(root), "--no-check", "--json",
               check=False).stdout)["results"]}
    watcher = Watcher("--json", str(root))
    fd = None
    try:
        db = watcher.next_update()["db_path"]
        # Another process holds the database longer than the watch waits.
        fd = os.open(db, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX)
        replace(root / "models.py", SHOP["models.py"] + "\n\ndef refund(order):\n"
                                                        "    return validate(order)\n")
        assert watcher.next_error().startswith("vexlin: error: ")
        os.close(fd)
        fd = None
        replace(root / "app.py", SHOP["app.py"] + "\n\ndef later():\n    pass\n")
        run = watcher.next_update()
        assert (run["files_added"], run["files_changed"], run["files_deleted"]) == (0, 2, 0), run
        assert "refund" in found("refund") and "later" in found("later")
    finally:
        if fd is not None:
            os.close(fd)
        watcher.stop()
        remove_index(database_path(str(root)))


@pytest.mark.parametrize("how", ["no git on the PATH", "a broken .git"])
def test_when_git_cannot_answer_nothing_is_treated_as_ignored(tmp_path, how):
    root = tmp_path / f"watched_{uuid.uuid4().hex[:10]}"
    write_tree(root, {**SHOP, ".gitignore": "ignored/\n"})
    env = None
    if how == "no git on the PATH":
        git(root, "init", "-q")
        (tmp_path / "empty_bin").mkdir()
        env = {**os.environ, "PATH": str(tmp_path / "empty_bin")}
    else:
        (root / ".git").write_text("gitdir: /nowhere/at/all\n")
    watcher = Watcher("--json", str(root), env=env)
    try:
        assert watcher.next_update()["mode"] == "rebuild"
        replace(root / "models.py", SHOP["models.py"] + "\n\ndef refund(order):\n"
                                                        "    return validate(order)\n")
        run = watcher.next_update()
        assert run["changed_paths"] == ["models.py"] and run["files_changed"] == 1, run
    finally:
        watcher.stop()
        remove_index(database_path(str(root)))
