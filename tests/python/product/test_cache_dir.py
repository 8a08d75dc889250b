"""Where the command line keeps its databases: the user's cache directory
(or the one named), one database per repository even when two share a
folder name, readable by the user alone."""

import json
import os
import stat

import pytest

from product_support import SHOP, vexlin
from vexlin import _engine


def write_shop(root, extra=None):
    for rel, text in {**SHOP, **(extra or {})}.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def env_without_cache_settings(**overrides):
    env = {k: v for k, v in os.environ.items()
           if k not in ("VEXLIN_CACHE_DIR", "XDG_CACHE_HOME")}
    env.update(overrides)
    return env


# name, environment (beyond HOME), extra arguments, where the database must be
CASES = [
    ("home", {}, [], "home/.cache/vexlin"),
    ("xdg", {"XDG_CACHE_HOME": "{tmp}/xdg"}, [], "xdg/vexlin"),
    ("xdg relative is ignored", {"XDG_CACHE_HOME": "rel/xdg"}, [], "home/.cache/vexlin"),
    ("variable", {"XDG_CACHE_HOME": "{tmp}/xdg", "VEXLIN_CACHE_DIR": "{tmp}/var"}, [], "var"),
    ("option", {"VEXLIN_CACHE_DIR": "{tmp}/var"}, ["--cache-dir", "{tmp}/opt"], "opt"),
]


@pytest.mark.parametrize("name,env,extra,where", CASES, ids=[c[0] for c in CASES])
def test_the_database_lives_in_the_cache_directory(tmp_path, name, env, extra, where):
    root = tmp_path / "repo" / "shopcache"
    write_shop(root)
    (tmp_path / "home").mkdir()
    env = env_without_cache_settings(
        HOME=str(tmp_path / "home"), **{k: v.format(tmp=tmp_path) for k, v in env.items()})
    args = [a.format(tmp=tmp_path) for a in extra]
    done = json.loads(vexlin("index", str(root), "--json", *args, env=env).stdout)
    db = done["db_path"]
    directory = tmp_path / where
    assert os.path.dirname(db) == str(directory)
    assert os.path.basename(db).startswith("shopcache-") and db.endswith(".grph")
    assert stat.S_IMODE(os.stat(directory).st_mode) == 0o700
    # The update's state is kept beside its database.
    assert os.path.exists(_engine.update_state_path(db))
    assert not os.path.exists(f"/tmp/vexlin/{root.name}.grph")
    # Queries find the same database through the same settings.
    status = json.loads(vexlin("status", "--repo", str(root), "--json", *args, env=env).stdout)
    assert status["db_path"] == db and status["indexed"]


def test_two_repositories_of_one_folder_name_keep_two_databases(tmp_path):
    a, b = tmp_path / "a" / "coll", tmp_path / "b" / "coll"
    write_shop(a)
    write_shop(b, {"extra.py": "def only_in_b():\n    return 1\n"})
    first = json.loads(vexlin("index", str(a), "--json").stdout)
    second = json.loads(vexlin("index", str(b), "--json").stdout)
    assert first["db_path"] != second["db_path"]
    assert second["mode"] == "rebuild" and second["reason"] != "repository path changed"
    status_a = json.loads(vexlin("status", "--repo", str(a), "--json").stdout)
    assert status_a["repo"] == str(a) and status_a["node_count"] == first["node_count"]
    assert json.loads(vexlin("index", str(a), "--json").stdout)["mode"] == "unchanged"
    listed = json.loads(vexlin("projects", "--json").stdout)
    repos = {p["db_path"]: p["repo"] for p in listed}
    assert repos[first["db_path"]] == str(a) and repos[second["db_path"]] == str(b)
    text = vexlin("projects").stdout
    assert str(a) in text and str(b) in text


def test_a_cache_directory_that_is_a_link_is_refused(tmp_path):
    """Named by a variable another program may have set: a link there could
    steer the database (and its replacement) somewhere else."""
    root = tmp_path / "linked"
    write_shop(root)
    (tmp_path / "real").mkdir()
    (tmp_path / "link").symlink_to(tmp_path / "real")
    env = {**os.environ, "VEXLIN_CACHE_DIR": str(tmp_path / "link")}
    done = vexlin("index", str(root), env=env, check=False)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert "symbolic link" in done.stderr
    assert os.listdir(tmp_path / "real") == []
