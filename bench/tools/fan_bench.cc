// The fan query on an existing database, split into its two halves: the
// graph walk (trace_fan on an open store) and the JSON document the Python
// boundary renders from it. Median and minimum of N runs each, in ms.
//
//   fan_bench <database> <qualified name> [runs=21] [direction=both] [depth=3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tools/bench_support.h"
#include "bindings/documents.h"
#include "core/query/queries.h"
#include "core/store/store.h"

namespace {

using vexlin_bench::must;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%-8s median %8.3f ms  min %8.3f ms\n", what, times[times.size() / 2], times[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fan_bench <database> <qualified name> [runs] [direction] [depth]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 21;
  const std::string direction = argc > 4 ? argv[4] : "both";
  const uint32_t depth = argc > 5 ? static_cast<uint32_t>(std::atoi(argv[5])) : 3;
  vexlin::Store store = must(vexlin::Store::open(argv[1]), "open");
  std::vector<double> walk, render;
  size_t steps = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto result = must(vexlin::trace_fan(store, argv[2], direction, depth), "trace_fan");
    walk.push_back(ms_since(t));
    t = Clock::now();
    std::string json = vexlin::render_trace(result);
    render.push_back(ms_since(t));
    steps = result.size();
    bytes = json.size();
  }
  std::printf("%zu steps, %zu bytes of JSON\n", steps, bytes);
  report("walk", walk);
  report("render", render);
  return 0;
}
