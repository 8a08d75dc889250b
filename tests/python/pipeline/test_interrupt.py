"""Ctrl-C during a long index run raises KeyboardInterrupt promptly, leaves
the previous database as it was, and the process can index again afterwards."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import vexlin_py


def wait_for_worker_threads(pid, timeout=60.0):
    """Waits until the process has more than its main thread: the worker pool
    has started, so the run is reading and parsing files (the child has no
    other threads; a repository without .git starts no git reader)."""
    deadline = time.monotonic() + timeout
    while len(os.listdir(f"/proc/{pid}/task")) < 2:
        assert time.monotonic() < deadline, "the index run never started its workers"
        time.sleep(0.005)


def test_sigint_stops_a_long_run_and_the_next_run_succeeds(make_repo):
    repo = make_repo({"old.py": "def before():\n    pass\n"})
    old = repo.index()
    old_inode = os.stat(repo.db).st_ino
    for m in range(1000):
        body = "".join(f"def f{m}_{i}(x):\n    return g{i}(x) + {i}\n\n" for i in range(200))
        repo.write(f"pkg{m % 30}/mod{m}.py", body)
    code = textwrap.dedent(f"""
        import json, os, signal, sys, vexlin_py
        # A suite started as a background job hands its children SIGINT
        # ignored, and Python then keeps it ignored; the host played here
        # has the interpreter's usual handler.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        root = {str(repo.root)!r}
        print("start", flush=True)
        try:
            vexlin_py.index_repository(root)
            print("finished without interruption", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        # The flag, the store lock and the workers are free: a new run completes.
        sys.stdin.readline()
        result = json.loads(vexlin_py.index_repository(root))
        print("again", result["node_count"] > 0, flush=True)
    """)
    child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "start"
        wait_for_worker_threads(child.pid)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        first = child.stdout.readline().strip()
        latency = time.monotonic() - sent
        assert first == "interrupted"
        assert latency < 1.0
        # Former bug: the old database was deleted before the run began.
        assert os.stat(repo.db).st_ino == old_inode
        status = json.loads(vexlin_py.index_status(repo.db))
        assert (status["node_count"], status["edge_count"]) == (old["node_count"],
                                                                old["edge_count"])
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.stdout.readline().strip() == "again True"
        assert child.wait(timeout=120) == 0, child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
