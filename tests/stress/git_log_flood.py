"""Longer run: a `git` that prints 500 MB of log. A fake `git` placed first on
PATH prints 500 MB of commits too large to count, then three commits that
change a.py and b.py together; the index run must still find that one
co-change edge. Prints the elapsed time and the child's peak RSS.

    .venv/bin/python tests/stress/git_log_flood.py [MEGABYTES]
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python" / "reliability"))

from rel_support import ZOMBIES_SRC, child_env, db_of, unique_name, write_tree  # noqa: E402

INDEX = ZOMBIES_SRC + """
import json, resource, sys, vexlin_py
root = sys.argv[1]
name = root.rsplit("/", 1)[-1]
vexlin_py.index_repository(root)
fan = json.loads(vexlin_py.trace_fan(f"/tmp/vexlin/{name}.grph", f"{name}::a.py::__file__",
                                     "both", 1))
print(json.dumps({
    "co_changed": [s["edge"]["properties"] for s in fan
                   if s["edge"] and s["edge"]["edge_type"] == "CoChanged"],
    "zombies": zombie_children(),
    "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024}))
"""


def main() -> None:
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    base = pathlib.Path(tempfile.mkdtemp(prefix="vexlin_stress_"))
    root = base / unique_name("flood")
    try:
        write_tree(root, {"a.py": "def a():\n    pass\n", "b.py": "def b():\n    pass\n"})
        (root / ".git").mkdir()
        bin_dir = base / "bin"
        bin_dir.mkdir()
        line = "some/deeply/nested/directory/with_a_long_file_name.py"
        lines_per_commit = 1 << 20  # far over the 20-path limit
        commits = megabytes * (1 << 20) // ((len(line) + 1) * lines_per_commit) + 1
        (bin_dir / "git").write_text(
            "#!/bin/sh\n"
            f"i=0; while [ $i -lt {commits} ]; do echo COMMIT; "
            f"yes {line} | head -n {lines_per_commit}; i=$((i+1)); done\n"
            "printf 'COMMIT\\na.py\\nb.py\\nCOMMIT\\na.py\\nb.py\\nCOMMIT\\na.py\\nb.py\\n'\n")
        (bin_dir / "git").chmod(0o755)
        env = child_env()
        env["PATH"] = f"{bin_dir}{os.pathsep}{env['PATH']}"
        started = time.monotonic()
        proc = subprocess.run([sys.executable, "-c", INDEX, str(root)], capture_output=True,
                              text=True, env=env, timeout=3600)
        assert proc.returncode == 0, proc.stderr[-2000:]
        result = json.loads(proc.stdout.splitlines()[-1])
        result["seconds"] = round(time.monotonic() - started, 1)
        result["log_mb"] = commits * lines_per_commit * (len(line) + 1) >> 20
        print(result)
        assert result["co_changed"] == [{"co_changes": "3", "coupling_score": "1.00"}], result
        assert result["zombies"] == []
    finally:
        shutil.rmtree(base, ignore_errors=True)
        pathlib.Path(db_of(root)).unlink(missing_ok=True)


if __name__ == "__main__":
    main()
