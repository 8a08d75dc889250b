"""The co-change pass runs `git log` as a child process. Whatever the host's
environment, signal dispositions or `git` binary do, the pass either finds the
repository's co-change edges or cleanly adds none; it never hangs, leaves no
zombie and hands the child none of the engine's descriptors. Fake `git`
programs placed first on PATH stand in for failures and odd outputs."""

import ast
import json
import os
import subprocess
import sys

import pytest

from rel_support import NOBODY, ZOMBIES_SRC, child_env, db_of, unique_name, write_tree

# Indexes a repository in this child and prints the co-change edges of its
# File node "a.py" and any zombie children left.
INDEX = ZOMBIES_SRC + """
import json, resource, signal, sys, vexlin_py
root, ignore_sigchld = sys.argv[1], sys.argv[2] == "1"
if ignore_sigchld:
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
name = root.rstrip("/").rsplit("/", 1)[-1]
vexlin_py.index_repository(root)
db = f"/tmp/vexlin/{name}.grph"
fan = json.loads(vexlin_py.trace_fan(db, f"{name}::a.py::__file__", "both", 1))
co = [(s["node"]["name"], s["edge"]["properties"]) for s in fan
      if s["edge"] and s["edge"]["edge_type"] == "CoChanged"]
print(json.dumps({"co_changed": co, "zombies": zombie_children(),
                  "peak_mb": next(int(l.split()[1]) for l in open("/proc/self/status")
                                if l.startswith("VmHWM:")) // 1024}))
"""

REAL_EDGE = [["b.py", {"co_changes": "3", "coupling_score": "1.00"}]]


def git(root, *args, env=None):
    subprocess.run(["git", "-C", str(root), "-c", "user.name=t", "-c", "user.email=t@t",
                    "-c", "commit.gpgsign=false", *args],
                   check=True, capture_output=True, env=env)


def make_history(root):
    """a.py and b.py change together in 3 commits, a.py once more alone."""
    write_tree(root, {"a.py": "def a():\n    pass\n", "b.py": "def b():\n    pass\n"})
    git(root, "init", "-q")
    for i in range(4):
        (root / "a.py").write_text(f"def a():\n    return {i}\n")
        if i < 3:
            (root / "b.py").write_text(f"def b():\n    return {i}\n")
        git(root, "add", "-A")
        git(root, "commit", "-q", "-m", f"change {i}")


def index_in_child(root, env, ignore_sigchld=False):
    proc = subprocess.run([sys.executable, "-c", INDEX, str(root), "1" if ignore_sigchld else "0"],
                          capture_output=True, text=True, timeout=120, env=env)
    assert proc.returncode == 0, proc.stderr[-2000:]
    result = json.loads(proc.stdout.splitlines()[-1])
    index_in_child.peak_mb = result.pop("peak_mb")
    return result


def fake_git(bin_dir, body):
    bin_dir.mkdir(exist_ok=True)
    path = bin_dir / "git"
    path.write_text("#!/bin/sh\n" + body)
    path.chmod(0o755)
    return str(bin_dir)


VALID_LOG = r"printf 'COMMIT\na.py\nb.py\n\nCOMMIT\na.py\nb.py\n\nCOMMIT\nb.py\na.py\n'"
FAKE_EDGE = [["b.py", {"co_changes": "3", "coupling_score": "1.00"}]]
# 170 MB of commits too large to count, then the three that count.
FLOOD = ("i=0; while [ $i -lt 21 ]; do echo COMMIT; "
         "yes some/deeply/nested/directory/with_a_long_file_name.py | head -n 150000; "
         "i=$((i+1)); done; " + VALID_LOG)

CASES = [
    # id, environment changes (PATH entries prefixed), fake git body or None, expected
    ("plain", {}, None, REAL_EDGE),
    ("leaked_git_dir", {"GIT_DIR": "{other}/.git", "GIT_WORK_TREE": "{other}",
                        "GIT_INDEX_FILE": "{other}/.git/index"}, None, REAL_EDGE),
    ("hanging_helpers", {"GIT_PAGER": "{hang}", "PAGER": "{hang}", "GIT_ASKPASS": "{hang}",
                         "SSH_ASKPASS": "{hang}", "GIT_EDITOR": "{hang}"}, None, REAL_EDGE),
    ("no_git", {"PATH": "/nonexistent"}, None, []),
    ("fails", {}, VALID_LOG + "; exit 3\n", []),
    ("killed", {}, VALID_LOG + "; kill -9 $$\n", []),
    ("invalid_utf8", {}, VALID_LOG + r"; printf 'COMMIT\n\377.py\n'" + "\n", []),
    ("flood", {}, FLOOD + "\n", FAKE_EDGE),
]


@pytest.mark.parametrize("case,env_changes,fake,expected", CASES, ids=[c[0] for c in CASES])
def test_git_child_outcomes(scratch, case, env_changes, fake, expected):
    root = scratch / unique_name(f"git_{case}")
    make_history(root)
    other = scratch / unique_name("other")
    make_history(other)
    hang = scratch / "hang.sh"
    hang.write_text("#!/bin/sh\nsleep 1000\n")
    hang.chmod(0o755)
    env = child_env()
    for key, value in env_changes.items():
        env[key] = value.format(other=other, hang=hang)
    if fake is not None:
        env["PATH"] = fake_git(scratch / "bin", fake) + os.pathsep + env["PATH"]
    result = index_in_child(root, env)
    assert result == {"co_changed": expected, "zombies": []}
    if case == "flood":
        # The log is consumed as it arrives, never held whole.
        assert index_in_child.peak_mb < 120, index_in_child.peak_mb


# Indexes a repository whose run ends before the co-change pass; prints how.
EARLY_END = ZOMBIES_SRC + """
import json, sys, vexlin_py
try:
    vexlin_py.index_repository(sys.argv[1])
    outcome = "indexed"
except Exception as e:
    outcome = str(e)
print(json.dumps({"outcome": outcome, "zombies": zombie_children()}))
"""


@pytest.mark.parametrize("files,foreign_db,expected", [
    ({}, False, "indexed"),  # nothing to index
    ({"a.py": b"x = 1\n"}, True, "Store error: DB corrupted: "),  # the old file is no database
], ids=["no_source_files", "failing_run"])
def test_run_ending_early_stops_git(scratch, files, foreign_db, expected):
    # git is started as the run begins; a run that ends early must stop it
    # rather than wait for it (this one would run for ten minutes).
    root = scratch / unique_name("git_early")
    root.mkdir()
    (root / ".git").mkdir()
    for name, data in files.items():
        (root / name).write_bytes(data)
    if foreign_db:
        with open(db_of(root), "w") as f:
            f.write("not a database\n" * 500)
    env = child_env()
    env["PATH"] = fake_git(scratch / "bin", "exec sleep 600\n") + os.pathsep + env["PATH"]
    proc = subprocess.run([sys.executable, "-c", EARLY_END, str(root)], capture_output=True,
                          text=True, timeout=60, env=env)
    assert proc.returncode == 0, proc.stderr
    result = json.loads(proc.stdout.splitlines()[-1])
    if foreign_db:
        os.unlink(db_of(root))
    assert result["outcome"].startswith(expected) and result["zombies"] == [], result


def test_host_ignoring_sigchld(scratch):
    root = scratch / unique_name("git_sigchld")
    make_history(root)
    result = index_in_child(root, child_env(), ignore_sigchld=True)
    # The kernel reaps the child itself, so its exit status is lost: the
    # pass cannot tell success from failure and adds nothing.
    assert result == {"co_changed": [], "zombies": []}


def test_repository_git_refuses_as_unsafe(scratch):
    root = scratch / unique_name("git_unsafe")
    make_history(root)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath] + [os.path.join(dirpath, n) for n in dirnames + filenames]:
            os.lchown(name, NOBODY, NOBODY)
    home = scratch / "home"
    home.mkdir()
    env = child_env(HOME=str(home), GIT_CONFIG_NOSYSTEM="1")
    refused = subprocess.run(["git", "-C", str(root), "log", "-1"], capture_output=True,
                             text=True, env=env)
    assert refused.returncode != 0 and "dubious ownership" in refused.stderr
    assert index_in_child(root, env) == {"co_changed": [], "zombies": []}


def test_child_inherits_no_engine_descriptor(scratch):
    root = scratch / unique_name("git_fds")
    make_history(root)
    log = scratch / "fds.txt"
    # A Python fake: the shell would move its own descriptors around while
    # redirecting. The listing shows the descriptors it was started with.
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    (bin_dir / "git").write_text(
        "#!/usr/bin/python3 -S\n"
        "import os\n"
        "fds = {}\n"
        "for fd in os.listdir('/proc/self/fd'):\n"
        "    try:\n"
        "        fds[fd] = os.readlink('/proc/self/fd/' + fd)\n"
        "    except OSError:\n"
        "        pass  # the listing's own descriptor, closed by now\n"
        f"open({str(log)!r}, 'w').write(repr(fds))\n"
        "print('COMMIT\\na.py\\nb.py\\nCOMMIT\\na.py\\nb.py\\nCOMMIT\\na.py\\nb.py')\n")
    (bin_dir / "git").chmod(0o755)
    env = child_env()
    env["PATH"] = str(bin_dir) + os.pathsep + env["PATH"]
    # An older database of the project exists, so the run opened it first.
    write_tree(scratch / "seed" / root.name, {"x.py": "def x():\n    pass\n"})
    subprocess.run([sys.executable, "-c", "import sys, vexlin_py; "
                    "vexlin_py.index_repository(sys.argv[1])", str(scratch / "seed" / root.name)],
                   check=True, env=child_env())
    assert index_in_child(root, env) == {"co_changed": FAKE_EDGE, "zombies": []}
    fds = ast.literal_eval(log.read_text())
    assert fds["0"] == "/dev/null"
    assert fds["1"].startswith("pipe:")
    assert fds["2"] == "/dev/null"
    assert sorted(fds) == ["0", "1", "2"], fds
    assert not any("/tmp/vexlin" in t or ".grph" in t for t in fds.values())
