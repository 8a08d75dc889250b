"""Shared fixtures: small repositories written into unique directories, and
their databases in the shared cache directory removed afterwards."""

import json
import os
import pathlib
import shutil
import tempfile
import uuid

import pytest

import vexlin_py

CACHE_DIR = "/tmp/vexlin"

# The vexlin package keeps its databases in the user's cache directory: the
# tests' go to a directory of this run instead (every `vexlin` process they
# start inherits it), never into the real user's.
PRODUCT_CACHE_DIR = tempfile.mkdtemp(prefix="vexlin-test-cache-")
os.environ["VEXLIN_CACHE_DIR"] = PRODUCT_CACHE_DIR


def pytest_sessionfinish(session, exitstatus):
    shutil.rmtree(PRODUCT_CACHE_DIR, ignore_errors=True)


def raw_edge_keys(db: str) -> list[tuple[int, int, str]]:
    """The keys of the "edges" table read with an independent LMDB reader:
    (source id, target id, edge type constant)."""
    import lmdb

    env = lmdb.open(db, subdir=False, lock=False, readonly=True, max_dbs=16)
    try:
        table = env.open_db(b"edges", create=False)
        with env.begin(db=table) as txn:
            keys = [k.decode() for k in txn.cursor().iternext(keys=True, values=False)]
    finally:
        env.close()
    out = []
    for key in keys:
        source, target, kind = key.split(":", 2)
        out.append((int(source), int(target), kind))
    return out


class Repo:
    def __init__(self, root: pathlib.Path):
        self.root = root
        self.name = root.name

    @property
    def db(self) -> str:
        return f"{CACHE_DIR}/{self.name}.grph"

    def write(self, rel: str, text: str | bytes) -> pathlib.Path:
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(text, bytes):
            path.write_bytes(text)
        else:
            path.write_text(text)
        return path

    def index(self, mode: str = "full") -> dict:
        return json.loads(vexlin_py.index_repository(str(self.root), mode))

    def nodes(self, **filters) -> list[dict]:
        filters.setdefault("limit", 10**9)
        return json.loads(vexlin_py.search_nodes(self.db, "", **filters))

    def node(self, qualified_name: str) -> dict | None:
        for n in self.nodes():
            if n["qualified_name"] == qualified_name:
                return n
        return None

    def edges(self) -> list[tuple[str, str, str]]:
        """Every stored edge as (source qn, target qn, edge type constant)."""
        by_id = {n["id"]: n["qualified_name"] for n in self.nodes()}
        return sorted((by_id[s], by_id[t], kind) for s, t, kind in raw_edge_keys(self.db))


@pytest.fixture
def make_repo(tmp_path):
    made = []

    def make(files: dict[str, str | bytes] | None = None, name: str | None = None) -> Repo:
        root = tmp_path / (name or f"repo_{uuid.uuid4().hex[:10]}")
        root.mkdir(parents=True)
        repo = Repo(root)
        for rel, text in (files or {}).items():
            repo.write(rel, text)
        made.append(repo)
        return repo

    yield make
    for repo in made:
        try:
            os.unlink(repo.db)
        except OSError:
            pass
