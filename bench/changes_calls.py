#!/usr/bin/env python3
"""Makes N calls of vexlin_py.detect_changes in one process, for hyperfine.

Usage: python bench/changes_calls.py DB REPO N

To compare two builds, put the other build's vexlin_py module in a directory
and run with PYTHONPATH=that directory; a run with N=0 gives the start-up
cost to subtract.
"""
import sys

import vexlin_py

db, repo, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for _ in range(n):
    vexlin_py.detect_changes(db, repo)
