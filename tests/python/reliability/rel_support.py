"""Helpers for the reliability tests: child Python processes that import the
module the way this process did, process-table checks, and generated
repositories large enough to take a measurable time to index."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import uuid

import vexlin_py

CACHE_DIR = "/tmp/vexlin"
LOCK_ERROR = "Store error: Database already open. Cannot acquire lock."
BUSY_ERROR = "Pipeline busy — another index is running"
NOBODY = 65534


def unique_name(prefix: str) -> str:
    return f"{prefix}_{uuid.uuid4().hex[:10]}"


def db_of(root: pathlib.Path | str) -> str:
    return f"{CACHE_DIR}/{pathlib.Path(root).name}.grph"


def remove_databases(root: pathlib.Path | str) -> None:
    """Removes the project's database and any private file a killed run was
    writing beside it."""
    import glob

    db = db_of(root)
    for path in [db] + glob.glob(glob.escape(db) + ".writing-*"):
        try:
            os.unlink(path)
        except OSError:
            pass


def write_tree(root: pathlib.Path, files: dict[str, str | bytes]) -> None:
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)


def project_sources(modules: int, functions: int = 12) -> dict[str, str]:
    """A project whose modules call into each other, so that the graph has
    calls, folders and similar names; big enough that indexing is not instant."""
    files = {}
    for m in range(modules):
        lines = [f"from pkg{(m + 1) % modules % 7} import mod{(m + 1) % modules} as nxt", ""]
        for f in range(functions):
            lines += [
                f"def handle_{m}_{f}(value):",
                f"    total = helper_{m}_{(f + 1) % functions}(value) + nxt.handle_"
                f"{(m + 1) % modules}_{f}(value)",
                "    return total",
                "",
                f"def helper_{m}_{f}(value):",
                "    return value * 2",
                "",
            ]
        lines += [f"class Service{m}:", "    def run(self):", f"        return handle_{m}_0(1)", ""]
        files[f"pkg{m % 7}/mod{m}.py"] = "\n".join(lines)
        files[f"web{m % 5}/view{m}.js"] = (
            f"import {{ helper{m} }} from './util{m}';\n"
            f"export function render{m}(x) {{ return helper{m}(x) + render{(m + 1) % modules}(x); }}\n"
            f"export class Widget{m} {{ draw() {{ return render{m}(1); }} }}\n")
    return files


def child_env(**extra: str) -> dict[str, str]:
    """This process's environment, with the module's location on sys.path so a
    child imports the same build."""
    env = dict(os.environ)
    module_dir = os.path.dirname(os.path.abspath(vexlin_py.__file__))
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in [module_dir, env.get("PYTHONPATH", "")] if p)
    env.update(extra)
    return env


def run_python(code: str, *, timeout: float = 120, env: dict | None = None,
               preexec_fn=None, cwd: str | None = None) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter; its last stdout line is returned parsed
    as JSON in .result (None if it printed nothing)."""
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=timeout,
        env=env or child_env(), preexec_fn=preexec_fn, cwd=cwd)
    lines = proc.stdout.strip().splitlines()
    proc.result = json.loads(lines[-1]) if lines else None
    return proc


def as_nobody():
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def zombie_children(pid: int | None = None) -> list[int]:
    """Children of pid (default: this process) in state Z."""
    pid = os.getpid() if pid is None else pid
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z" and int(fields[1]) == pid:
            found.append(int(entry))
    return found


# Source of a function usable inside run_python code: the same check from the
# child's side.
ZOMBIES_SRC = '''
def zombie_children():
    import os
    me, found = os.getpid(), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open(f"/proc/{entry}/stat").read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z" and int(fields[1]) == me:
            found.append(int(entry))
    return found
'''


def graph_counts(db: str) -> tuple[int, int]:
    status = json.loads(vexlin_py.index_status(db))
    return status["node_count"], status["edge_count"]


def whole_graph(db: str) -> tuple[frozenset, frozenset]:
    """Every node with all its fields and every edge with its properties, as
    multisets. Node ids are left out: a full run numbers the graph afresh."""
    import collections

    from vexlin import _engine

    doc = json.loads(_engine.export_graph(db))

    def record(item: dict) -> tuple:
        # The engine writes every record's fields in one order.
        item.pop("id", None)
        if item.get("properties"):
            item["properties"] = tuple(sorted(item["properties"].items()))
        else:
            item["properties"] = ()
        return tuple(item.items())

    counted = lambda items: frozenset(collections.Counter(map(record, items)).items())
    return counted(doc["nodes"]), counted(doc["edges"])


# Says when the run starts and when it is over, so that a kill can be told
# to have landed inside it.
INDEX_CHILD = """
import sys, vexlin_py
print("started", flush=True)
vexlin_py.index_repository(sys.argv[1])
print("done", flush=True)
"""


def index_in_child(root: pathlib.Path | str) -> subprocess.Popen:
    """Starts an index run of root in a child interpreter."""
    return subprocess.Popen([sys.executable, "-c", INDEX_CHILD, str(root)], env=child_env(),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def killed_inside(child: subprocess.Popen) -> bool:
    """Whether a child of INDEX_CHILD's kind, now ended, was killed after its
    run began and before it ended."""
    out, _ = child.communicate(timeout=60)
    return "started" in out and "done" not in out


def database_state(db: str, old: tuple, new: tuple) -> str:
    """What a run killed at any moment left: the previous graph whole, the new
    graph whole (each as whole_graph gives it), or no file; anything else is
    an AssertionError."""
    if not os.path.lexists(db):
        return "absent"
    graph = whole_graph(db)
    if graph == new:
        return "new"
    assert graph == old, (f"the graph ({len(graph[0])} distinct nodes, {len(graph[1])} distinct "
                          "edges) is neither the old one nor the new one")
    return "old"


def kill_cycles(root: pathlib.Path, kills: int, seed: int) -> dict[str, int]:
    """Kills `kills` index runs of root with SIGKILL at random moments; after
    each, checks what the database holds and that the next run succeeds.
    Every cycle adds or removes one source file first, so the graph the
    killed run was building differs from the one the database held."""
    import random
    import time

    rng = random.Random(seed)
    db = db_of(root)
    extra = root / "cycle_extra.py"
    started = time.monotonic()

    def index_now() -> tuple[int, int]:
        result = json.loads(vexlin_py.index_repository(str(root)))
        return result["node_count"], result["edge_count"]

    # The two graphs a run can leave, each whole; a clean run's counts say
    # which one it left (exporting a whole graph costs more than a run).
    sizes = {"without": index_now()}
    without_extra = whole_graph(db)
    extra.write_text("def cycle_extra():\n    return 1\n")
    sizes["with"] = index_now()
    with_extra = whole_graph(db)
    assert with_extra != without_extra and sizes["with"] != sizes["without"]
    # A whole child run (interpreter start included) takes about this long.
    probe = time.monotonic()
    child = index_in_child(root)
    assert child.wait(timeout=300) == 0, child.stderr.read()
    child.communicate()
    span = time.monotonic() - probe
    tally = {"absent": 0, "old": 0, "new": 0, "finished": 0, "inside": 0}
    current = with_extra
    for _ in range(kills):
        if extra.exists():
            extra.unlink()
            new, size = without_extra, sizes["without"]
        else:
            extra.write_text("def cycle_extra():\n    return 1\n")
            new, size = with_extra, sizes["with"]
        child = index_in_child(root)
        time.sleep(rng.uniform(0, span * 1.1))
        child.kill()
        if child.wait(timeout=60) == 0:
            tally["finished"] += 1
        tally["inside"] += killed_inside(child)
        tally[database_state(db, current, new)] += 1
        assert index_now() == size
        current = new
    tally["seconds"] = round(time.monotonic() - started, 1)
    tally["run_seconds"] = round(span, 3)
    return tally


def expected_answers(root: pathlib.Path) -> dict:
    """The answers of the queries that the concurrency checks repeat, from a
    database nobody else touches."""
    db = db_of(root)
    return {
        "nodes": vexlin_py.search_nodes(db, "", limit=10**6),
        "schema": vexlin_py.get_graph_schema(db),
        "fan": vexlin_py.trace_fan(db, f"{root.name}::pkg0/mod0.py::handle_0_0", "both", 2),
        "snippet": vexlin_py.get_snippet(db, f"{root.name}::pkg0/mod0.py::helper_0_1",
                                         str(root)),
        "changes": vexlin_py.detect_changes(db, str(root)),
    }


def ask(kind: str, root: pathlib.Path) -> str:
    db = db_of(root)
    if kind == "nodes":
        return vexlin_py.search_nodes(db, "", limit=10**6)
    if kind == "schema":
        return vexlin_py.get_graph_schema(db)
    if kind == "fan":
        return vexlin_py.trace_fan(db, f"{root.name}::pkg0/mod0.py::handle_0_0", "both", 2)
    if kind == "snippet":
        return vexlin_py.get_snippet(db, f"{root.name}::pkg0/mod0.py::helper_0_1", str(root))
    if kind == "changes":
        return vexlin_py.detect_changes(db, str(root))
    raise ValueError(kind)


def thread_storm(roots: list[pathlib.Path], threads: int, seconds: float, seed: int) -> dict:
    """`threads` Python threads issue random queries and index runs on the
    projects in roots for `seconds`. Every answer must equal the answer of a
    quiet database; the busy and lock refusals are the only accepted errors.

    What this can and cannot reach: vexlin_py holds the interpreter lock for
    the whole of every call, so calls from these threads never overlap; they
    only interleave, one whole call after another. The storm therefore checks
    that any order of calls leaves right answers and clean state, but never
    runs two calls at once, and the busy/lock refusal branch below cannot be
    taken from one process (the tally's "refused" stays 0; the race tests
    reach those refusals with several processes). Once the package's own
    engine module releases the lock during a call, this storm is to be pointed
    at that module, where the threads do overlap."""
    import random
    import threading
    import time

    expected = {}
    counts = {}
    for root in roots:
        result = json.loads(vexlin_py.index_repository(str(root)))
        counts[root] = (result["node_count"], result["edge_count"])
        expected[root] = expected_answers(root)
    kinds = ["index", "nodes", "schema", "fan", "snippet", "changes"]
    tally = {k: 0 for k in kinds} | {"refused": 0}
    problems = []
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def worker(n: int) -> None:
        rng = random.Random(seed * 100 + n)
        while time.monotonic() < deadline:
            root = rng.choice(roots)
            kind = rng.choice(kinds)
            try:
                if kind == "index":
                    r = json.loads(vexlin_py.index_repository(str(root)))
                    ok = (r["node_count"], r["edge_count"]) == counts[root]
                    answer = r
                else:
                    answer = ask(kind, root)
                    ok = answer == expected[root][kind]
            except RuntimeError as e:
                with lock:
                    if str(e) in (BUSY_ERROR, LOCK_ERROR):
                        tally["refused"] += 1
                    else:
                        problems.append((kind, root.name, repr(e)))
                continue
            except BaseException as e:  # noqa: BLE001 - any other escape is a fault
                with lock:
                    problems.append((kind, root.name, repr(e)))
                continue
            with lock:
                tally[kind] += 1
                if not ok:
                    problems.append((kind, root.name, str(answer)[:300]))

    pool = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join(seconds + 300)
        assert not t.is_alive(), "a thread hung"
    assert not problems, problems[:5]
    return tally


# Runs every module function `calls` times (after a warm-up) in this child and
# prints what the process holds before and after: descriptors, threads,
# children, resident memory.
LEAK_CHECK = ZOMBIES_SRC + r'''
import json, os, shutil, sys, vexlin_py
root, bad_root, private_dir, calls = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
name = os.path.basename(root)
db = f"/tmp/vexlin/{name}.grph"
spare = os.path.join(private_dir, "spare.grph")
fn_qn, helper_qn = f"{name}::pkg0/mod0.py::handle_0_0", f"{name}::pkg0/mod0.py::helper_0_1"

def expect_error(fn, *args):
    try:
        fn(*args)
    except RuntimeError:
        return
    raise AssertionError(f"{fn.__name__} did not fail")

def delete_and_recreate():
    assert vexlin_py.delete_project(spare) is True
    assert vexlin_py.delete_project(spare) is False
    shutil.copyfile(db, spare)

CALLS = {
    "index_repository": lambda: vexlin_py.index_repository(root),
    "index_repository_error": lambda: expect_error(vexlin_py.index_repository, bad_root),
    "search_nodes": lambda: vexlin_py.search_nodes(db, "handle", label="Function",
                                                   name_pattern="^handle_[0-9]+_1$"),
    "trace_path": lambda: vexlin_py.trace_path(db, fn_qn, helper_qn),
    "trace_fan": lambda: vexlin_py.trace_fan(db, fn_qn, "both", 2),
    "trace_fan_with_body": lambda: vexlin_py.trace_fan_with_body(db, "handle_0_0", root,
                                                                 "both", 2, True),
    "get_snippet": lambda: vexlin_py.get_snippet(db, helper_qn, root),
    "get_snippet_error": lambda: expect_error(vexlin_py.get_snippet, db, helper_qn, "/nonexistent"),
    "get_architecture": lambda: vexlin_py.get_architecture(db, name),
    "search_code": lambda: vexlin_py.search_code(db, root, "(unclosed"),
    "detect_changes": lambda: vexlin_py.detect_changes(db, root),
    "index_status": lambda: vexlin_py.index_status(db),
    "delete_project": delete_and_recreate,
    "list_projects": lambda: vexlin_py.list_projects(private_dir),
    "get_graph_schema": lambda: vexlin_py.get_graph_schema(db),
    "manage_adr": lambda: vexlin_py.manage_adr(db, "list", "{}"),
    "store_error": lambda: expect_error(vexlin_py.get_graph_schema, "/nonexistent/x.grph"),
}

def rss_kb():
    for line in open("/proc/self/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])

def snapshot():
    return {"fds": len(os.listdir("/proc/self/fd")), "threads": len(os.listdir("/proc/self/task")),
            "children": len(open(f"/proc/self/task/{os.getpid()}/children").read().split()),
            "zombies": len(zombie_children()), "rss_kb": rss_kb()}

vexlin_py.index_repository(root)
shutil.copyfile(db, spare)
for fn in CALLS.values():
    for _ in range(max(20, calls // 10)):
        fn()
before = snapshot()
per_call = {}
for label, fn in CALLS.items():
    start = rss_kb()
    for _ in range(calls):
        fn()
    per_call[label] = rss_kb() - start
after = snapshot()
print(json.dumps({"before": before, "after": after, "rss_growth_kb_by_function": per_call}))
'''


def leak_check(base: pathlib.Path, calls: int) -> dict:
    """Runs LEAK_CHECK in a child on a generated project under base."""
    root = base / unique_name("leaks")
    write_tree(root, project_sources(8, functions=4))
    bad = base / unique_name("leaks_bad")
    write_tree(bad, {"ok.py": "def f():\n    pass\n"})
    # Its run fails after the walk: the file at its database path is no database.
    with open(db_of(bad), "w") as f:
        f.write("not a database\n" * 500)
    private = base / "private_cache"
    private.mkdir()
    try:
        proc = subprocess.run([sys.executable, "-c", LEAK_CHECK, str(root), str(bad), str(private),
                               str(calls)], capture_output=True, text=True, timeout=3600,
                              env=child_env())
        assert proc.returncode == 0, proc.stderr[-3000:]
        return json.loads(proc.stdout.splitlines()[-1])
    finally:
        for r in (root, bad):
            try:
                os.unlink(db_of(r))
            except OSError:
                pass


# The module keeps the environments of up to two recently read databases
# mapped between calls, each with LMDB's two descriptors on its file; whether
# they are kept at a given moment depends on how long ago the files changed.
KEPT_ENVIRONMENT_FDS = 2 * 2


def assert_no_leaks(report: dict, rss_bound_kb: int = 20 * 1024) -> None:
    before, after = report["before"], report["after"]
    for key in ("threads", "children", "zombies"):
        assert after[key] == before[key], (key, report)
    assert before["fds"] - KEPT_ENVIRONMENT_FDS <= after["fds"] <= before["fds"] + KEPT_ENVIRONMENT_FDS, report
    assert after["rss_kb"] - before["rss_kb"] < rss_bound_kb, report
