"""Replays a generated git history commit by commit into one work tree,
updating after each checkout and holding every update against a full
rebuild of the same checkout.

The generator of the benchmarks writes the repository and a history whose
commits touch files without changing their definitions; a run of commits
made here on top of it changes the graph itself: files deleted, moved and
copied (so a name gets defined in two files), definitions renamed, files cut
short mid-definition, new callers and new tests."""

import pathlib
import random
import re
import subprocess
import sys
import uuid

import pytest

from update_support import Tree, remove_project, update_and_compare

CHECKOUT = pathlib.Path(__file__).resolve().parents[3]
MAKE_REPO = CHECKOUT / "bench" / "make_repo.py"
GIT_ID = ["-c", "user.name=Update Tests", "-c", "user.email=update@example.invalid"]


def git(cwd, *args) -> str:
    return subprocess.run(["git", *GIT_ID, *args], cwd=cwd, check=True, capture_output=True,
                          text=True).stdout


DEF = re.compile(r"^(?:def|function|export function|class|export class)\s+([A-Za-z_]\w*)",
                 re.M)


def structural_commits(repo: pathlib.Path, count: int, seed: int) -> None:
    """`count` commits, each one edit of the graph's shape."""
    rng = random.Random(seed)

    def sources():
        return sorted(p.relative_to(repo).as_posix() for p in (repo / "src").rglob("*")
                      if p.is_file())

    for n in range(count):
        files = sources()
        rel = rng.choice(files)
        path = repo / rel
        text = path.read_text()
        kind = ["delete", "move", "copy", "rename_def", "cut", "caller", "test"][n % 7]
        if kind == "delete":
            git(repo, "rm", "-q", rel)
        elif kind == "move":
            target = f"src/moved/m{n}/{path.name}"
            (repo / target).parent.mkdir(parents=True, exist_ok=True)
            git(repo, "mv", rel, target)
        elif kind == "copy":
            target = repo / f"src/copies/c{n}/{path.name}"
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        elif kind == "rename_def":
            names = DEF.findall(text)
            if names:
                old = rng.choice(names)
                path.write_text(re.sub(rf"\b{old}\b", f"{old}_renamed{n}", text))
        elif kind == "cut":
            lines = text.splitlines(keepends=True)
            path.write_text("".join(lines[:len(lines) // 2]))
        elif kind in ("caller", "test"):
            py = [f for f in files if f.endswith(".py") and DEF.search((repo / f).read_text())]
            callee_file = rng.choice(py)
            callee = DEF.findall((repo / callee_file).read_text())[0]
            module = callee_file[:-3].replace("/", ".")
            name = f"test_new_{n}.py" if kind == "test" else f"caller_{n}.py"
            body = f"def {'test_' if kind == 'test' else ''}uses_{callee}_{n}():\n"
            (repo / "src" / "added" / name).parent.mkdir(parents=True, exist_ok=True)
            (repo / "src" / "added" / name).write_text(
                f"from {module} import {callee}\n\n\n{body}    return {callee}(1)\n")
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "--allow-empty", "-m", f"{kind} {rel}")


@pytest.fixture(scope="module")
def history(tmp_path_factory):
    """A repository of 300 files: 40 generated commits, then 14 of ours."""
    repo = tmp_path_factory.mktemp("hist") / "source"
    subprocess.run([sys.executable, str(MAKE_REPO), str(repo), "300", "40"], check=True)
    structural_commits(repo, 14, seed=5)
    commits = git(repo, "rev-list", "--reverse", "HEAD").split()
    return repo, commits


def test_every_commit_of_a_history(history, tmp_path):
    repo, commits = history
    work = tmp_path / f"replayed_{uuid.uuid4().hex[:10]}"
    git(repo, "worktree", "add", "-q", "--detach", str(work), commits[0])
    tree = Tree(work)
    try:
        doc = update_and_compare(work, step=f"commit 0 {commits[0][:10]}")
        assert doc["mode"] == "rebuild" and doc["reason"], doc
        for i, (prev, commit) in enumerate(zip(commits, commits[1:]), start=1):
            git(work, "checkout", "-q", "--detach", commit)
            changed = git(work, "diff", "--name-only", prev, commit).split()
            for rel in changed:
                if (work / rel).exists():
                    tree.touch(rel)
            # Every third step passes what a watcher would have seen.
            args = {"changed": changed} if i % 3 == 0 else {}
            doc = update_and_compare(work, step=f"commit {i} {commit[:10]}", **args)
            assert (doc["mode"], doc["co_change"]) == ("update", "recomputed"), doc
    finally:
        remove_project(work)
        git(repo, "worktree", "remove", "--force", str(work))
