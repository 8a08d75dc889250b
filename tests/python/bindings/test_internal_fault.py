"""A C++ exception inside a call surfaces as the dedicated fault type, derived
directly from BaseException, and the interpreter goes on working."""

import subprocess
import sys
import textwrap


def test_allocation_failure_inside_a_call_is_an_internal_fault(make_repo):
    repo = make_repo({"a.py": "def f():\n    return 1\n"})
    repo.index()
    big = repo.root / "a.py"
    code = textwrap.dedent(f"""
        import os, resource, json, vexlin_py
        db, root, big = {repo.db!r}, {str(repo.root)!r}, {str(big)!r}
        # The file grows past what the address-space limit leaves for reading it.
        with open(big, "r+b") as f:
            f.truncate(4 << 30)
        with open("/proc/self/status") as st:
            vm = next(int(l.split()[1]) for l in st if l.startswith("VmSize:")) * 1024
        resource.setrlimit(resource.RLIMIT_AS, (vm + (1 << 30), resource.RLIM_INFINITY))
        try:
            vexlin_py.trace_fan_with_body(db, "f", root, include_body=True)
        except Exception as e:
            print("caught as Exception:", type(e).__name__, e)
        except BaseException as e:
            kind = type(e)
            print(kind.__name__, kind.__bases__ == (BaseException,), bool(str(e)))
        resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        os.truncate(big, 0)
        print(json.loads(vexlin_py.index_status(db))["indexed"])
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["InternalFault True True", "True"]
