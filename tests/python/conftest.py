"""Shared fixtures: small repositories written into unique directories, and
their databases in the shared cache directory removed afterwards."""

import json
import os
import pathlib
import uuid

import pytest

import vexlin_py

CACHE_DIR = "/tmp/vexlin"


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
        """Every stored edge as (source qn, target qn, edge type), via fan tracing."""
        by_id = {n["id"]: n["qualified_name"] for n in self.nodes()}
        seen = set()
        for qn in by_id.values():
            for step in json.loads(vexlin_py.trace_fan(self.db, qn, "outbound", 1))[1:]:
                e = step["edge"]
                seen.add((by_id[e["source_id"]], by_id[e["target_id"]], e["edge_type"]))
        return sorted(seen)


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
