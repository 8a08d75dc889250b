"""search_nodes against Python's own str.lower() on names that lower-case in
unusual ways, result order, and a pathological pattern."""

import json
import os
import uuid

import pytest
from hypothesis import given, settings, strategies as st

import vexlin_py

# Identifiers whose lower case is not a byte-wise ASCII mapping: İ becomes
# "i" + U+0307, a capital sigma ending a word becomes the final ς, ß stays,
# the dotless ı is its own lower case, and the Kelvin sign K becomes "k".
TRICKY_NAMES = ["İstanbul", "ΟΔΟΣ", "Σ_x", "Straße", "STRASSE", "kapı", "KAPI",
                "Kelvin_K", "plain_name", "ǅemal", "ΣΑΣ_σας"]
QUERY_ALPHABET = sorted(set("".join(TRICKY_NAMES)) | {"i\u0307", "ς", "σ", "ss", "k", "_"})


@pytest.fixture(scope="module")
def unicode_repo(tmp_path_factory):
    root = tmp_path_factory.mktemp("q") / f"repo_{uuid.uuid4().hex[:8]}"
    root.mkdir()
    source = "".join(f"def {name}():\n    pass\n\n" for name in TRICKY_NAMES)
    (root / "names.py").write_text(source, encoding="utf-8")
    (root / "ΣΟΦΙΑ").mkdir()
    (root / "ΣΟΦΙΑ" / "İç.py").write_text("class Straße:\n    def Σ(self):\n        pass\n",
                                         encoding="utf-8")
    vexlin_py.index_repository(str(root))
    db = f"/tmp/vexlin/{root.name}.grph"
    nodes = search(db, "", limit=10**6)
    assert {n["name"] for n in nodes} >= set(TRICKY_NAMES)
    yield db, nodes
    try:
        os.unlink(db)
    except OSError:
        pass


def search(db, query, **kw):
    return json.loads(vexlin_py.search_nodes(db, query, **kw))


def expected_for(nodes, query):
    q = query.lower()
    return [n["qualified_name"] for n in nodes
            if q in n["name"].lower() or q in n["qualified_name"].lower()]


@given(query=st.lists(st.sampled_from(QUERY_ALPHABET), min_size=1, max_size=3).map("".join))
@settings(max_examples=150, deadline=None)
def test_query_matches_python_lower(unicode_repo, query):
    db, nodes = unicode_repo
    got = [n["qualified_name"] for n in search(db, query, limit=10**6)]
    assert got == expected_for(nodes, query)


def test_named_cases(unicode_repo):
    db, nodes = unicode_repo
    for query in ["İSTANBUL", "i\u0307stanbul", "istanbul", "ΟΣ", "Σ", "ς", "straße", "SS",
                  "kapı", "KAPI", "\u212a", "ǆ"]:
        got = [n["qualified_name"] for n in search(db, query, limit=10**6)]
        assert got == expected_for(nodes, query), query


def test_results_in_qualified_name_byte_order(unicode_repo):
    db, nodes = unicode_repo
    qns = [n["qualified_name"] for n in nodes]
    assert qns == sorted(qns, key=lambda s: s.encode())
    assert len(search(db, "")) == min(50, len(nodes))


def test_pathological_pattern_returns(make_repo):
    long_name = "a" * 10000
    repo = make_repo({"m.py": f"def {long_name}():\n    pass\n\ndef {long_name}b():\n    pass\n"})
    repo.index()
    got = search(repo.db, "", label="Function", name_pattern="(a+)+$")
    assert [n["name"] for n in got] == [long_name]
    ignored = search(repo.db, "", label="Function", name_pattern="(")
    assert sorted(n["name"] for n in ignored) == [long_name, long_name + "b"]
