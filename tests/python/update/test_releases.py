"""Real code history: consecutive releases of click, a pure-Python package,
replayed into one directory release by release, with an update after each
and every update held against a full rebuild.

The sources come from the package registry as source archives at pinned
versions, checked against pinned SHA-256 digests, and are kept in a cache
outside the checkout so that a second run needs no network. A release
replaces the whole tree; a file whose bytes did not change keeps the
modification time it had, as it would after an upgrade in place, so the
updates see only what the release really changed."""

import hashlib
import os
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import uuid

import pytest

from update_support import Tree, remove_project, update_and_compare

PACKAGE = "click"
RELEASES = [
    ("8.1.0", "977c213473c7665d3aa092b41ff12063227751c41d7b17165013e10069cc5cd2"),
    ("8.1.1", "7ab900e38149c9872376e8f9b5986ddcaf68c0f413cf73678a0bca5547e6f976"),
    ("8.1.2", "479707fe14d9ec9a0757618b7a100a0ae4c4e236fac5b7f80ca68028141a1a72"),
    ("8.1.3", "7682dc8afb30297001674575ea00d1814d808d6a36af415a82bd481d37ba7b8e"),
    ("8.1.4", "b97d0c74955da062a7d4ef92fadb583806a585b2ea81958a81bd72726cbb8e37"),
    ("8.1.5", "4be4b1af8d665c6d942909916d31a213a106800c47d0eeba73d34da3cbc11367"),
    ("8.1.6", "48ee849951919527a045bfe3bf7baa8a959c423134e1a5b98c05c20ba75a1cbd"),
    ("8.1.7", "ca9853ad459e787e2192211578cc907e7594e294c7ccc834310722b41b9ca6de"),
]
CACHE = (pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache"))
         / "vexlin-tests" / "sdists")


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def source_archive(version: str, digest: str) -> pathlib.Path:
    """The release's source archive from the cache, downloaded (with its
    digest required) when it is not there yet."""
    path = CACHE / f"{PACKAGE}-{version}.tar.gz"
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as pinned:
            pinned.write(f"{PACKAGE}=={version} --hash=sha256:{digest}\n")
            pinned.flush()
            done = subprocess.run(
                [sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--no-binary",
                 ":all:", "--require-hashes", "-r", pinned.name, "-d", str(CACHE)],
                capture_output=True, text=True, timeout=600)
        if done.returncode != 0 or not path.exists():
            pytest.skip(f"could not download {PACKAGE} {version}: "
                        f"{(done.stderr or done.stdout).strip()[-400:]}")
    assert sha256(path) == digest, f"{path} is not the pinned release"
    return path


def unpack(archive: pathlib.Path, tree: Tree, version: str) -> list[str]:
    """Replaces the tree with the release; returns the paths that differ
    from the previous release (added, removed or changed)."""
    before = {rel: ((tree.root / rel).read_bytes(), (tree.root / rel).stat().st_mtime)
              for rel in tree.files()}
    tree.clear()
    top = f"{PACKAGE}-{version}/"
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            if not member.isfile() or not member.name.startswith(top):
                continue
            member.name = member.name[len(top):]
            tar.extract(member, tree.root, filter="data")
    changed = set(before) - set(tree.files())
    for rel in tree.files():
        old = before.get(rel)
        if old is not None and old[0] == (tree.root / rel).read_bytes():
            os.utime(tree.root / rel, (old[1], old[1]))
        else:
            tree.touch(rel)
            changed.add(rel)
    return sorted(changed)


def test_consecutive_releases(tmp_path):
    archives = [(v, source_archive(v, d)) for v, d in RELEASES]
    tree = Tree(tmp_path / f"{PACKAGE}_{uuid.uuid4().hex[:10]}")
    try:
        for i, (version, archive) in enumerate(archives):
            changed = unpack(archive, tree, version)
            # Odd steps pass the changed paths as a watcher would.
            args = {"changed": changed} if i % 2 else {}
            doc = update_and_compare(tree.root, step=f"{PACKAGE} {version}", **args)
            assert doc["mode"] == ("rebuild" if i == 0 else "update"), doc
    finally:
        remove_project(tree.root)
