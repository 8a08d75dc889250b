"""Longer run: one 50 MB Python file of about 900,000 small functions (each
calling a common helper), indexed in a child process; prints the elapsed time,
the counts and the child's peak RSS.

    .venv/bin/python tests/stress/hostile_inputs.py [MEGABYTES]
"""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import child_env, db_of, unique_name  # noqa: E402

CALL = """
import json, resource, sys, vexlin_py
try:
    out = {"ok": json.loads(vexlin_py.index_repository(sys.argv[1]))}
except RuntimeError as e:
    out = {"error": str(e)}
out["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
print(json.dumps(out))
"""


def main() -> None:
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    root = base / unique_name("fifty")
    try:
        root.mkdir()
        parts, size, i = [], 0, 0
        while size < megabytes << 20:
            part = f"def big_{i}(value):\n    return helper(value) + {i}\n\n"
            parts.append(part)
            size += len(part)
            i += 1
        (root / "big.py").write_text("".join(parts))
        started = time.monotonic()
        proc = subprocess.run([sys.executable, "-c", CALL, str(root)], capture_output=True,
                              text=True, env=child_env(), timeout=3600)
        assert proc.returncode == 0, proc.stderr[-2000:]
        result = json.loads(proc.stdout.splitlines()[-1])
        result["seconds"] = round(time.monotonic() - started, 1)
        result["functions"] = i
        print(result)
        assert result["ok"]["node_count"] == i + 2, result
    finally:
        shutil.rmtree(base, ignore_errors=True)
        pathlib.Path(db_of(root)).unlink(missing_ok=True)


if __name__ == "__main__":
    main()
