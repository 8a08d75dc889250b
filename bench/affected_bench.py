#!/usr/bin/env python3
"""`vexlin affected --diff HEAD~1` as a new process on a generated repository.

Usage: python bench/affected_bench.py REPO [RUNS]

REPO: a repository from bench/make_repo.py, already indexed (`vexlin index
REPO`, with the same VEXLIN_CACHE_DIR). Times RUNS runs (default 11) of
`vexlin affected --diff HEAD~1 --tests` from the process's start to its
exit, twice: against the generator's last commit (which puts every file the
history touched back, so it changes many files), and against a commit that
changes one function of one file, made on top and taken back afterwards
(`git reset --hard HEAD~1`; the graph is updated for it and after it).
Prints the wall time's median, minimum and maximum and the CPU time (user
and system, the process and its children) in milliseconds, and how many
files, definitions and test files each answer names.
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time

VEXLIN = os.path.join(os.path.dirname(sys.executable), "vexlin")


def git(repo, *args):
    return subprocess.run(["git", "-C", repo, "-c", "user.name=bench", "-c",
                           "user.email=bench@example.invalid", *args],
                          check=True, capture_output=True, text=True).stdout


def measure(repo, runs, label):
    args = [VEXLIN, "affected", "--diff", "HEAD~1", "--no-check", "--repo", repo]
    doc = json.loads(subprocess.run(args + ["--json"], capture_output=True, text=True,
                                    check=True).stdout)
    times, cpu = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run(args + ["--tests"], capture_output=True, check=False)
        times.append((time.perf_counter() - t) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        # CPU time of the process and its git children: what a machine that
        # is not shared would see as the wall time, near enough.
        cpu.append((after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000)
    print(f"{label}: {len(doc['files']):,} files, {len(doc['changed']):,} definitions, "
          f"{len(doc['callers']):,} callers, {len(doc['tests']):,} test files; "
          f"wall median {statistics.median(times):.0f} ms (min {min(times):.0f}, "
          f"max {max(times):.0f}), CPU median {statistics.median(cpu):.0f} ms "
          f"(min {min(cpu):.0f}), n={runs}")


def main(repo, runs):
    measure(repo, runs, "the generator's last commit")
    path = next(os.path.join(d, f) for d, _, fs in sorted(os.walk(os.path.join(repo, "src")))
                for f in sorted(fs) if f.endswith(".py") and not f.startswith("test_"))
    with open(path) as f:
        text = f.read()
    # The first function's body: one line changed.
    at = text.index("    return", text.index("\ndef "))
    with open(path, "w") as f:
        f.write(text[:at] + "    pass\n" + text[at:])
    git(repo, "commit", "-qam", "one function")
    try:
        subprocess.run([VEXLIN, "index", repo], check=True, capture_output=True)
        measure(repo, runs, f"one function of {os.path.relpath(path, repo)}")
    finally:
        git(repo, "reset", "-q", "--hard", "HEAD~1")
        subprocess.run([VEXLIN, "index", repo], check=True, capture_output=True)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 11)
