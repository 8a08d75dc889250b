// Full scans and point lookups over an existing database, best of N runs:
// all_nodes and all_edges in records per second, and a breadth-first fan
// (both directions, depth 3) from the node with the most edges, in
// milliseconds. For profiling the read path on a real graph.
//
//   scan_bench <database> [runs=5] [only_nodes=0]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/tools/bench_support.h"
#include "core/query/queries.h"
#include "core/store/store.h"

namespace {

using vexlin_bench::must;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scan_bench <database> [runs]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool only_nodes = argc > 3 && std::atoi(argv[3]) != 0;
  vexlin::Store store = must(vexlin::Store::open(argv[1]), "open");
  double best_nodes = 1e9, best_edges = 1e9, best_fan = 1e9;
  size_t nodes = 0, edges = 0, fan = 0;
  std::string hub;
  for (int i = 0; i < runs; ++i) {
    auto t = Clock::now();
    auto all = must(store.all_nodes(), "all_nodes");
    best_nodes = std::min(best_nodes, seconds_since(t));
    nodes = all.size();
    if (only_nodes) continue;
    if (hub.empty()) {
      size_t most = 0;
      for (const vexlin::Node& n : all) {
        size_t degree = must(store.get_edges_from(n.id), "from").size() +
                        must(store.get_edges_to(n.id), "to").size();
        if (degree > most && n.label == vexlin::NodeLabel::kFunction) {
          most = degree;
          hub = n.qualified_name;
        }
      }
    }
    t = Clock::now();
    edges = must(store.all_edges(), "all_edges").size();
    best_edges = std::min(best_edges, seconds_since(t));
    t = Clock::now();
    fan = must(vexlin::trace_fan(store, hub, "both", 3), "trace_fan").size();
    best_fan = std::min(best_fan, seconds_since(t));
  }
  std::printf("all_nodes %zu in %.4f s (%.2f M records/s)\n", nodes, best_nodes,
              nodes / best_nodes / 1e6);
  if (only_nodes) return 0;
  std::printf("all_edges %zu in %.4f s (%.2f M records/s)\n", edges, best_edges,
              edges / best_edges / 1e6);
  std::printf("trace_fan both depth 3 from %s: %zu steps in %.1f ms\n", hub.c_str(), fan,
              best_fan * 1e3);
  return 0;
}
