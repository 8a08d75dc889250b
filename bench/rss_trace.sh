#!/bin/sh
# Resident set of one index run, sampled every 0.05 s: where in the run the
# memory peak falls. Prints "seconds KiB" lines, then the run's result.
#
#   bench/rss_trace.sh BUILD_DIR REPO
set -eu
build="$1"
repo="$2"
py="$(dirname "$0")/../.venv/bin/python"
PYTHONPATH="$build" "$py" -c '
import sys, time, vexlin_py
t = time.perf_counter()
r = vexlin_py.index_repository(sys.argv[1])
print(f"{time.perf_counter() - t:.3f} s", r)
' "$repo" &
pid=$!
start=$(date +%s.%N)
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && awk -v now="$(date +%s.%N)" -v start="$start" -v rss="$rss" \
    'BEGIN { printf "%.3f %s\n", now - start, rss }'
  sleep 0.05
done
wait "$pid"
