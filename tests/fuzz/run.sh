#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan+UBSan) in build/fuzz and runs
# each named target for SECONDS of wall time on 2 cores (-jobs=2 -workers=2),
# niced so that other work on the machine keeps priority.
#
#   tests/fuzz/run.sh SECONDS [TARGET...]
#
# Targets: record_codec json_writer ignore_rules route_patterns extract_python
# extract_javascript extract_typescript extract_tsx (default: all). The
# growing corpus is kept in build/fuzz/corpus/<target>, seeds are generated
# into build/fuzz/seeds/<target> by make_seeds.py, crash inputs land in
# build/fuzz/artifacts/<target>/ and job logs in build/fuzz/logs/<target>/.
# The final "cov:"/"corp:" lines of each job log give the coverage figures;
# logs/<target>/cpu.txt holds the CPU time of the whole run (all workers).
# VEXLIN_FUZZ_SKIP_BUILD=1 skips the build (when runs of other targets share
# the build dir).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  sed -n '2,15p' "$0"
  exit 2
fi
seconds=$1
shift
all=(record_codec json_writer ignore_rules route_patterns
     extract_python extract_javascript extract_typescript extract_tsx)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all[@]}")

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/fuzz
if [[ ${VEXLIN_FUZZ_SKIP_BUILD:-0} != 1 ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DVEXLIN_FUZZ=ON -DVEXLIN_BUILD_MODULE=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  nice -n 10 cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"
  python3 "$root/tests/fuzz/make_seeds.py" "$build/seeds" >/dev/null
fi

for t in "${targets[@]}"; do
  # Source files are longer than the other inputs; beyond 4 KiB a run gets
  # slow without reaching new code (longer seeds are cut).
  case $t in
    extract_*) max_len=4096 ;;
    ignore_rules) max_len=2048 ;;
    *) max_len=1024 ;;
  esac
  dict=()
  [[ -f $root/tests/fuzz/$t.dict ]] && dict=(-dict="$root/tests/fuzz/$t.dict")
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs/$t"
  echo "== $t: ${seconds}s on 2 workers"
  (cd "$build/logs/$t" &&
    /usr/bin/time -f "cpu_seconds: %U user %S system, %e wall" -o cpu.txt \
      nice -n 10 "$build/fuzz_$t" -jobs=2 -workers=2 -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$build/artifacts/$t/" \
      "$build/corpus/$t" "$build/seeds/$t" >/dev/null 2>&1) || true
  for log in "$build/logs/$t"/fuzz-*.log; do
    echo "$(basename "$log"): $(grep -E '^#[0-9]+' "$log" | tail -1)"
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | tr '\n' ' '
    echo
  done
  cat "$build/logs/$t/cpu.txt"
  echo "corpus: $(ls "$build/corpus/$t" | wc -l) files"
  ls "$build/artifacts/$t"
done
