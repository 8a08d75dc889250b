"""Damaged-database checks shared by the in-suite test and the longer stress
run (tests/stress/damaged_databases.py).

A valid database is built from a small repository, then damaged copies are
made: cut at every 4 KiB boundary, or with 1 to 64 random bytes overwritten at
random places. Each copy is opened and queried in a child process (search,
fan trace, schema, status). The child must exit normally within the time
limit, and every answer must either be the answer of the undamaged file or a
"Store error: " message. Never a signal, a hang, or another exception.
"""

import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import uuid
from concurrent.futures import ThreadPoolExecutor

import vexlin_py

TIME_LIMIT_S = 5.0

# Each query's answer, or the error text, one JSON line per query.
CHILD = r"""
import json, sys, vexlin_py
db, start = sys.argv[1], sys.argv[2]
calls = [
    ("search", lambda: vexlin_py.search_nodes(db, "", limit=100000)),
    ("search_degree", lambda: vexlin_py.search_nodes(db, "a", max_degree=3, relationship="CALLS")),
    ("fan", lambda: vexlin_py.trace_fan(db, start, "both", 3)),
    ("schema", lambda: vexlin_py.get_graph_schema(db)),
    ("status", lambda: vexlin_py.index_status(db)),
]
for name, call in calls:
    try:
        out = call()
    except RuntimeError as e:
        out = "error: " + str(e)
    print(json.dumps([name, out]))
"""

FILES = {
    "app/models.py": "class User:\n    def save(self):\n        return store(self)\n\n"
                     "    def load(self):\n        return self.save()\n\n"
                     "def store(x):\n    return helper(x)\n\ndef helper(x):\n    return x\n",
    "app/views.py": "from app.models import User, store\n\n"
                    "def show(u):\n    store(u)\n    return User().load()\n\n"
                    "def main():\n    show(None)\n",
    "tests/test_models.py": "from app.models import store\n\n"
                            "def test_store():\n    assert store(1) == 1\n",
    "lib/util.js": "function helper(a) { return save(a); }\nfunction save(b) { return b; }\n"
                   "export function main() { return helper(1); }\n",
}


def build_database(workdir: pathlib.Path, copies: int = 12,
                   updated: bool = False) -> tuple[pathlib.Path, str]:
    """A valid database (with enough nodes to span several pages) and the
    qualified name of a node to trace from. updated: written by an update
    and then updated in place after an edit (a page-sealed file with free
    pages), instead of by a full index run."""
    root = workdir / f"damage_{uuid.uuid4().hex[:10]}"
    for rel, text in FILES.items():
        for i in range(copies):
            path = root / f"pkg{i}" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
    db = workdir / ("updated.grph" if updated else "pristine.grph")
    if updated:
        from vexlin import _engine
        _engine.update(str(root))
        edited = root / "pkg0" / "app" / "views.py"
        edited.write_text(edited.read_text() + "\n\ndef later():\n    return main()\n")
        os.utime(edited, (1, 1))
        assert json.loads(_engine.update(str(root)))["mode"] == "update"
        cache_db = pathlib.Path(_engine.database_path(str(root)))
        pathlib.Path(_engine.update_state_path(str(cache_db))).unlink()
    else:
        vexlin_py.index_repository(str(root))
        cache_db = pathlib.Path("/tmp/vexlin") / f"{root.name}.grph"
    shutil.move(str(cache_db), db)
    shutil.rmtree(root)
    nodes = json.loads(vexlin_py.search_nodes(str(db), "store", label="Function", limit=1))
    return db, nodes[0]["qualified_name"]


def run_child(db: pathlib.Path, start: str) -> tuple[int | None, str, str]:
    """(return code or None on timeout, stdout, stderr)."""
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, str(db), start],
                              capture_output=True, text=True, timeout=TIME_LIMIT_S,
                              env=dict(os.environ), stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or "", e.stderr or ""
    return done.returncode, done.stdout, done.stderr


def answers(stdout: str) -> dict[str, str]:
    return dict(json.loads(line) for line in stdout.splitlines() if line.strip())


def truncations(pristine: bytes, step: int = 4096):
    # From the first page on: an empty file is a new, empty database by design.
    for size in range(step, len(pristine), step):
        yield f"truncated to {size} bytes", pristine[:size]


def corruptions(pristine: bytes, count: int, seed: int):
    rng = random.Random(seed)
    for i in range(count):
        data = bytearray(pristine)
        n = rng.randint(1, 64)
        where = []
        for _ in range(n):
            pos = rng.randrange(len(data))
            data[pos] = rng.randrange(256)
            where.append(pos)
        yield f"corruption {i} (seed {seed}): {n} bytes at {sorted(where)[:8]}...", bytes(data)


def check_all(workdir: pathlib.Path, pristine_db: pathlib.Path, start: str, cases,
              workers: int = 2) -> tuple[int, list[str]]:
    """Runs every (label, bytes) case; answers (cases run, failure texts)."""
    code, out, err = run_child(pristine_db, start)
    assert code == 0, err
    expected = answers(out)
    assert not any(v.startswith("error: ") for v in expected.values()), expected

    def one(item):
        index, (label, data) = item
        path = workdir / f"case_{index}.grph"
        path.write_bytes(data)
        try:
            code, out, err = run_child(path, start)
        finally:
            path.unlink(missing_ok=True)
        if code is None:
            return f"{label}: no answer within {TIME_LIMIT_S} s"
        if code != 0:
            return f"{label}: child ended with {code}: {err.strip()[-300:]}"
        got = answers(out)
        for name, want in expected.items():
            value = got.get(name)
            if value is None:
                return f"{label}: no answer for {name}"
            if value != want and not value.startswith("error: Store error: "):
                return f"{label}: {name} answered neither correctly nor with a store error: " \
                       f"{value[:200]}"
        return None

    cases = list(cases)
    with ThreadPoolExecutor(workers) as pool:
        failures = [f for f in pool.map(one, enumerate(cases)) if f]
    return len(cases), failures
