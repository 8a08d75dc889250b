#!/usr/bin/env bash
# Wall time of `vexlin` commands as new processes (interpreter start
# included), with hyperfine. Usage: bench/cli_bench.sh REPO NAME
# REPO must be indexed already; NAME is a search query.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repo=$(cd "$1" && pwd)
name=$2
py="$root/.venv/bin/python"
vexlin="$root/.venv/bin/vexlin"
cd "$repo"
hyperfine -N --warmup 3 --runs 30 \
  "$py -c 'import vexlin_py'" \
  "$vexlin search $name --no-check" \
  "$vexlin search $name" \
  "$vexlin callers $name --no-check"
