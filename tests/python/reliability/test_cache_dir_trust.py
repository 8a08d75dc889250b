"""The cache directory "/tmp/vexlin" has a fixed name in a directory every
local user may write to, so another user can create it first. The index run
refuses a cache directory that is a symbolic link or that belongs to another
user who is not root, and never follows a link planted at a database's name.

The real /tmp/vexlin is shared with every other test, so the cases run in a
child with a private mount namespace (unshare -m) and a fresh tmpfs on /tmp."""

import json
import shutil
import subprocess
import sys

import pytest

from rel_support import NOBODY, child_env

SCENARIOS = r"""
import json, os, subprocess, sys
# Imported before /tmp is covered: the checkout (and its virtual environment)
# may itself live under /tmp.
import vexlin_py
subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)

NOBODY = int(sys.argv[1])
os.umask(0o022)
os.makedirs("/tmp/src/shop")
with open("/tmp/src/shop/app.py", "w") as f:
    f.write("def main():\n    return 1\n")
os.chmod("/tmp/src", 0o755)
os.chmod("/tmp/src/shop", 0o755)
results = {}

def reset():
    if os.path.islink("/tmp/vexlin") or os.path.isfile("/tmp/vexlin"):
        os.unlink("/tmp/vexlin")
    elif os.path.isdir("/tmp/vexlin"):
        subprocess.run(["rm", "-rf", "/tmp/vexlin"], check=True)

def index():
    try:
        return {"ok": json.loads(vexlin_py.index_repository("/tmp/src/shop"))["node_count"]}
    except RuntimeError as e:
        return {"error": str(e)}

def as_user(uid, fn):
    # In a forked child, so that this process keeps its root rights.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        os.setgroups([]); os.setgid(uid); os.setuid(uid)
        os.write(w, json.dumps(fn()).encode())
        os._exit(0)
    os.close(w)
    out = b""
    while chunk := os.read(r, 65536):
        out += chunk
    os.waitpid(pid, 0)
    return json.loads(out)

reset()
results["absent"] = index()
results["absent_mode"] = oct(os.stat("/tmp/vexlin").st_mode & 0o7777)

reset()
os.makedirs("/tmp/elsewhere")
os.symlink("/tmp/elsewhere", "/tmp/vexlin")
results["symlink"] = index()
results["symlink_target_files"] = os.listdir("/tmp/elsewhere")

reset()
os.mkdir("/tmp/vexlin")
os.chown("/tmp/vexlin", NOBODY, NOBODY)
results["other_owner"] = index()
results["other_owner_files"] = os.listdir("/tmp/vexlin")
results["own_dir_as_that_user"] = as_user(NOBODY, index)

reset()
os.mkdir("/tmp/vexlin")
os.chmod("/tmp/vexlin", 0o777)
results["root_owned_as_user"] = as_user(NOBODY, index)
results["root_owned_db_owner"] = os.stat("/tmp/vexlin/shop.grph").st_uid

reset()
open("/tmp/vexlin", "w").close()
results["regular_file"] = index()

reset()
os.mkdir("/tmp/vexlin")
with open("/tmp/victim", "w") as f:
    f.write("precious")
os.symlink("/tmp/victim", "/tmp/vexlin/shop.grph")
results["db_symlink"] = index()
try:
    vexlin_py.get_graph_schema("/tmp/vexlin/shop.grph")
    results["db_symlink_query"] = "answered"
except RuntimeError as e:
    results["db_symlink_query"] = str(e)
results["victim"] = open("/tmp/victim").read()
results["db_symlink_still_link"] = os.path.islink("/tmp/vexlin/shop.grph")
print(json.dumps(results))
"""


def test_cache_directory_trust():
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("unshare is not installed")
    probe = subprocess.run([unshare, "-m", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("no private mount namespace here: " + probe.stderr.decode()[-200:])
    proc = subprocess.run([unshare, "-m", "--propagation", "private", sys.executable, "-c",
                           SCENARIOS, str(NOBODY)],
                          capture_output=True, text=True, timeout=120, env=child_env())
    assert proc.returncode == 0, proc.stderr[-3000:]
    r = json.loads(proc.stdout.splitlines()[-1])
    eloop = "Store error: I/O error: Too many levels of symbolic links (os error 40)"
    assert r == {
        "absent": {"ok": 3},
        "absent_mode": "0o755",  # 0o777 before the umask
        "symlink": {"error": "cache directory /tmp/vexlin is a symbolic link; refusing to use it"},
        "symlink_target_files": [],
        "other_owner": {"error": f"cache directory /tmp/vexlin belongs to another user "
                                 f"(uid {NOBODY}); refusing to use it"},
        "other_owner_files": [],
        "own_dir_as_that_user": {"ok": 3},
        "root_owned_as_user": {"ok": 3},
        "root_owned_db_owner": NOBODY,
        "regular_file": {"error": "File exists (os error 17)"},
        "db_symlink": {"error": eloop},
        "db_symlink_query": eloop,
        "victim": "precious",
        "db_symlink_still_link": True,
    }
