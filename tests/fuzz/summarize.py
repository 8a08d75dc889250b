#!/usr/bin/env python3
"""Sums up the runs of tests/fuzz/run.sh: per target, the CPU time of all its
runs (logs/<target>*/cpu.txt), the executions (libFuzzer's final
number_of_executed_units over every job log), the highest final "cov:" figure
of any job, the corpus size in files, and the inputs left in artifacts/.

usage: summarize.py [BUILD_DIR]   (default build/fuzz)
"""
import glob
import os
import re
import sys


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/fuzz"
    targets = sorted(os.path.basename(d) for d in glob.glob(os.path.join(build, "corpus", "*")))
    print(f"{'target':20} {'cpu s':>8} {'execs':>12} {'cov':>6} {'ft':>7} {'corpus':>7} {'crashes':>7}")
    total_cpu = 0.0
    for t in targets:
        cpu = 0.0
        execs = 0
        cov = ft = 0
        for run in glob.glob(os.path.join(build, "logs", t)) + glob.glob(os.path.join(build, "logs", t + ".*")):
            cpu_file = os.path.join(run, "cpu.txt")
            if os.path.exists(cpu_file):
                m = re.search(r"cpu_seconds: ([\d.]+) user ([\d.]+) system", open(cpu_file).read())
                if m:
                    cpu += float(m.group(1)) + float(m.group(2))
            for log in glob.glob(os.path.join(run, "fuzz-*.log")):
                text = open(log, errors="replace").read()
                units = re.findall(r"stat::number_of_executed_units: (\d+)", text)
                if units:
                    execs += int(units[-1])
                else:  # a job that crashed prints no final stats: take its last status line
                    lines = re.findall(r"^#(\d+)\s", text, re.M)
                    if lines:
                        execs += int(lines[-1])
                for c, f in re.findall(r"cov: (\d+) ft: (\d+)", text)[-1:]:
                    cov = max(cov, int(c))
                    ft = max(ft, int(f))
        total_cpu += cpu
        corpus = len(os.listdir(os.path.join(build, "corpus", t)))
        art = os.path.join(build, "artifacts", t)
        crashes = len(os.listdir(art)) if os.path.isdir(art) else 0
        print(f"{t:20} {cpu:8.0f} {execs:12d} {cov:6d} {ft:7d} {corpus:7d} {crashes:7d}")
    print(f"total CPU: {total_cpu:.0f} s ({total_cpu / 3600:.2f} h)")


if __name__ == "__main__":
    main()
