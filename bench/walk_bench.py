#!/usr/bin/env python3
"""Benchmark of the repository walk against git on the same tree.

Generates (once, under --dir) a git work tree of 100,000 files in 10,000
directories with nested ignore files, plus a node_modules directory holding
another 100,000 files in 1,000 directories. node_modules is pruned by name by
the walk and listed in the root .gitignore so that git skips it too.

Then times, best of --repeat warm runs:
  git ls-files --others --exclude-standard   (HOME=empty, no system config)
  the walk (raw: every file git would list; and walk_repository, full mode)

The walk is timed by the C++ tool build/<dir>/walk_bench when it is built
(cmake --build build/<dir> --target walk_bench), else by the disabled gtest
WalkBench in vexlin_walk_tests, which reads the tree from
VEXLIN_WALK_BENCH_ROOT.

    python3 bench/walk_bench.py --build build/walk [--dir /tmp/vexlin_walk_bench]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

DIRS = 10_000
FILES_PER_DIR = 10
NODE_MODULES_DIRS = 1_000
NODE_MODULES_FILES_PER_DIR = 100


def generate(root):
    os.makedirs(root)
    subprocess.run(["git", "init", "-q", root], check=True)
    with open(os.path.join(root, ".gitignore"), "w") as f:
        f.write("node_modules/\n*.log\n/generated/\n")
    exts = [".py", ".js", ".ts", ".txt", ".log", ".md", ".py", ".tsx", ".json", ".py"]
    # 100 top-level packages x 100 subpackages = 10,000 directories.
    for top in range(100):
        for sub in range(100):
            d = os.path.join(root, f"pkg{top:02d}", f"mod{sub:02d}")
            os.makedirs(d)
            for i in range(FILES_PER_DIR):
                with open(os.path.join(d, f"f{i}{exts[i]}"), "w") as f:
                    f.write("x = 1\n")
            if sub % 10 == 0:
                with open(os.path.join(d, ".gitignore"), "w") as f:
                    f.write("f3.txt\n!f4.log\n*.json\n")
        if top % 10 == 0:
            with open(os.path.join(root, f"pkg{top:02d}", ".gitignore"), "w") as f:
                f.write("mod9*/f0.py\n**/f5.md\n")
    nm = os.path.join(root, "node_modules")
    for p in range(NODE_MODULES_DIRS):
        d = os.path.join(nm, f"dep{p:04d}")
        os.makedirs(d)
        for i in range(NODE_MODULES_FILES_PER_DIR):
            with open(os.path.join(d, f"m{i}.js"), "w") as f:
                f.write("module.exports = 1\n")


def best_of(repeat, fn):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        t = (time.perf_counter() - t0) * 1000
        best = t if best is None else min(best, t)
    return best, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/walk")
    ap.add_argument("--dir", default="/tmp/vexlin_walk_bench")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    root = os.path.join(args.dir, "tree")
    if not os.path.isdir(root):
        t0 = time.perf_counter()
        generate(root)
        print(f"generated {root} in {time.perf_counter() - t0:.1f}s")

    home = tempfile.mkdtemp(prefix="vexlin_bench_home_")
    env = {"HOME": home, "GIT_CONFIG_NOSYSTEM": "1", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    git_cmd = ["git", "-C", root, "ls-files", "-z", "--others", "--exclude-standard"]

    def run_git():
        return subprocess.run(git_cmd, env=env, check=True, capture_output=True).stdout

    git_ms, out = best_of(args.repeat, run_git)
    git_files = out.count(b"\0")
    print(f"git_ls_files_ms={git_ms:.1f} git_files={git_files}  ({' '.join(git_cmd)})")

    tool = os.path.join(args.build, "walk_bench")
    walk_env = dict(os.environ, HOME=home)
    walk_env.pop("XDG_CONFIG_HOME", None)
    if os.path.exists(tool):
        cmd = [tool, root, str(args.repeat)]
    else:
        cmd = [os.path.join(args.build, "vexlin_walk_tests"), "--gtest_also_run_disabled_tests",
               "--gtest_filter=WalkBench.DISABLED_TimeTheWalk"]
        walk_env["VEXLIN_WALK_BENCH_ROOT"] = root
        walk_env["VEXLIN_WALK_BENCH_REPEAT"] = str(args.repeat)
    res = subprocess.run(cmd, env=walk_env, capture_output=True, text=True)
    lines = [l for l in res.stdout.splitlines() if "_ms=" in l]
    if res.returncode != 0 or not lines:
        sys.stderr.write(res.stdout + res.stderr)
        return 1
    print(f"walk ({' '.join(os.path.basename(c) if i == 0 else c for i, c in enumerate(cmd))}):")
    for l in lines:
        print("  " + l)
    raw_ms = float(lines[0].split("raw_walk_ms=")[1].split()[0])
    print(f"raw walk / git = {raw_ms / git_ms:.2f}")
    shutil.rmtree(home)
    return 0


if __name__ == "__main__":
    sys.exit(main())
