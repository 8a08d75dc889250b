#!/bin/sh
# Query benchmark: medians over generated data (100,000 nodes, 500,000 edges;
# a 10,000-file repository). Usage: bench/query_bench.sh [BUILD_DIR] [WORKDIR]
set -eu
build="${1:-build/query}"
work="${2:-/tmp/vexlin_query_bench}"
cmake -S . -B "$build" -DVEXLIN_BUILD_MODULE=OFF >/dev/null
cmake --build "$build" -j2 --target query_bench >/dev/null
"$build/query_bench" "$work" --runs 21
