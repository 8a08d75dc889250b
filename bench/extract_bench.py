#!/usr/bin/env python3
"""Benchmark of the read-and-extract stage against its parsing floor.

Corpora (prepared once under --dir):
  stdlib  the running interpreter's standard library .py files that decode as
          UTF-8 (site-packages left out);
  rxjs    the rxjs npm package (fetched with `npm pack rxjs`): its TypeScript
          src plus its built JavaScript and .d.ts files. The built files sit
          under dist/, a directory name the walk skips, so they are copied
          twice under other names to reach more than 2,000 files.

For each corpus, best of --repeat runs:
  parse    read + parse on the worker pool            (bench/tools/parse_floor)
  walk     read + parse + one full cursor traversal   (parse_floor)
  extract  read + parse + the extraction pass         (parse_floor)
  index    the whole vexlin_py.index_repository       (needs the module)
and the ratio index / walk.

    python3 bench/extract_bench.py --build build/extract-py [--dir /tmp/extract_bench]

parse_floor is built with `cmake --build <build> --target parse_floor`.
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import time


def prepare_stdlib(dest: pathlib.Path) -> pathlib.Path:
    if dest.exists():
        return dest
    root = pathlib.Path(sysconfig.get_paths()["stdlib"])
    for path in root.rglob("*.py"):
        rel = path.relative_to(root)
        if rel.parts[0] in ("site-packages", "dist-packages") or path.is_symlink():
            continue
        data = path.read_bytes()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            continue
        out = dest / rel
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data)
    return dest


def prepare_rxjs(work: pathlib.Path, dest: pathlib.Path) -> pathlib.Path:
    if dest.exists():
        return dest
    tarballs = sorted(work.glob("rxjs-*.tgz"))
    if not tarballs:
        subprocess.run(["npm", "pack", "--silent", "rxjs"], cwd=work, check=True)
        tarballs = sorted(work.glob("rxjs-*.tgz"))
    unpacked = work / "rxjs_unpacked"
    shutil.rmtree(unpacked, ignore_errors=True)
    with tarfile.open(tarballs[-1]) as tar:
        tar.extractall(unpacked, filter="data")
    package = unpacked / "package"
    shutil.copytree(package / "src", dest / "src")
    for copy in ("built_a", "built_b"):
        shutil.copytree(package / "dist", dest / copy)
    return dest


def parse_floor(tool: pathlib.Path, corpus: pathlib.Path, repeat: int) -> dict:
    out = subprocess.run([str(tool), str(corpus), str(repeat)], check=True,
                         capture_output=True, text=True).stdout
    result = {}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] == "files":
            result["files"] = int(parts[1])
            result["workers"] = int(parts[3])
        else:
            result[parts[0]] = float(parts[1])
            result[parts[0] + "_cpu"] = float(parts[6])
    return result


def index_seconds(build: pathlib.Path, corpus: pathlib.Path, repeat: int):
    code = (
        "import json, sys, time, os, resource, vexlin_py\n"
        "def cpu():\n"
        "    u = resource.getrusage(resource.RUSAGE_SELF)\n"
        "    return u.ru_utime + u.ru_stime\n"
        "best = best_cpu = 1e300\n"
        f"for _ in range({repeat}):\n"
        "    t, c = time.perf_counter(), cpu()\n"
        f"    r = json.loads(vexlin_py.index_repository({str(corpus)!r}))\n"
        "    best = min(best, time.perf_counter() - t)\n"
        "    best_cpu = min(best_cpu, cpu() - c)\n"
        f"os.unlink('/tmp/vexlin/' + {corpus.name!r} + '.grph')\n"
        "print(best, best_cpu, r['node_count'], r['edge_count'])\n")
    env = dict(os.environ, PYTHONPATH=str(build))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)
    if done.returncode != 0:
        print(done.stderr, file=sys.stderr)
        return None
    seconds, cpu, nodes, edges = done.stdout.split()
    return float(seconds), float(cpu), int(nodes), int(edges)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/extract-py")
    ap.add_argument("--dir", default="/tmp/extract_bench")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    build = pathlib.Path(args.build).resolve()
    work = pathlib.Path(args.dir)
    work.mkdir(parents=True, exist_ok=True)
    corpora = {
        "stdlib": prepare_stdlib(work / "bench_stdlib"),
        "rxjs": prepare_rxjs(work, work / "bench_rxjs"),
    }
    tool = build / "parse_floor"
    print(f"{'corpus':8} {'files':>6} {'stage':8} {'wall s':>8} {'files/s':>9} {'cpu s':>8}")
    for name, corpus in corpora.items():
        floor = parse_floor(tool, corpus, args.repeat)
        for stage in ("parse", "walk", "extract"):
            print(f"{name:8} {floor['files']:6} {stage:8} {floor[stage]:8.3f} "
                  f"{floor['files'] / floor[stage]:9.0f} {floor[stage + '_cpu']:8.3f}")
        indexed = index_seconds(build, corpus, args.repeat)
        if indexed:
            seconds, cpu, nodes, edges = indexed
            print(f"{name:8} {floor['files']:6} {'index':8} {seconds:8.3f} "
                  f"{floor['files'] / seconds:9.0f} {cpu:8.3f}   ({nodes} nodes, {edges} edges; "
                  f"index/walk wall {seconds / floor['walk']:.2f}x, "
                  f"cpu {cpu / floor['walk_cpu']:.2f}x; workers {floor['workers']})")


if __name__ == "__main__":
    main()
