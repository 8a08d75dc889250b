"""Creates a git repository with a long history, for enrich_bench git.

Usage: python bench/make_git_history.py DIR [COMMITS]
Builds DIR as a new repository through `git fast-import` (seconds, not the
minutes that one `git commit` per commit would take): COMMITS commits
(default 10,000) spread over the last 300 days, over 2,000 files in 40
modules. Most commits change 1 to 6 files of one module, so files of a
module co-change; one commit in 20 changes 21 to 40 files (a bulk change).
The random generator is seeded: the same arguments give the same history.
"""
import os
import random
import subprocess
import sys
import time


def main(target, commits):
    rng = random.Random(7)
    files = [f"mod{m:02d}/file{i:03d}.py" for m in range(40) for i in range(50)]
    os.makedirs(target, exist_ok=False)
    subprocess.run(["git", "init", "-q", target], check=True)
    now = int(time.time())
    start = now - 300 * 86400
    out = []
    for n in range(commits):
        if n % 20 == 19:
            changed = rng.sample(files, rng.randint(21, 40))
        else:
            module = rng.randrange(40)
            pool = files[module * 50:(module + 1) * 50][: rng.choice([5, 10, 50])]
            changed = rng.sample(pool, rng.randint(1, min(6, len(pool))))
        if n == 0:
            changed = files
        when = start + (now - start - 60) * n // commits
        msg = f"change {n}".encode()
        out.append(b"commit refs/heads/main\n")
        out.append(f"committer Bench <bench@example.invalid> {when} +0000\n".encode())
        out.append(b"data %d\n%s\n" % (len(msg), msg))
        for path in changed:
            body = f"{path} {n}\n".encode()
            out.append(f"M 100644 inline {path}\n".encode())
            out.append(b"data %d\n%s\n" % (len(body), body))
        out.append(b"\n")
    subprocess.run(["git", "fast-import", "--quiet"], cwd=target, input=b"".join(out), check=True)
    subprocess.run(["git", "symbolic-ref", "HEAD", "refs/heads/main"], cwd=target, check=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 10000)
