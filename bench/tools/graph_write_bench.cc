// The serial tail of an index run, replayed from a stored graph: rebuilding a
// CodeGraph edge by edge (add_edge), the similarity pass on the graph without
// its SIMILAR_TO edges, and write_graph of the whole graph into a new file
// (with its fsync). Used to profile the write path on a real graph, such as
// the CPython standard library's (bench/index_stdlib.py leaves none behind;
// index once from Python and move /tmp/vexlin/<name>.grph aside).
//
//   graph_write_bench <database> [scratch_dir=/tmp/graph_write_bench]
//
// Edges are replayed per source in id order, each source's edges in stored
// list order (the order write_graph met them), so lists come out alike.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/tools/bench_support.h"
#include "core/enrich/similarity.h"
#include "core/graph/code_graph.h"
#include "core/store/store.h"

namespace {

using vexlin_bench::must;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU seconds of the calling thread: steadier than wall time on a shared
// machine. The write's fsync wait shows in wall time only.
double thread_cpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: graph_write_bench <database> [scratch_dir]\n");
    return 2;
  }
  const std::string scratch = argc > 2 ? argv[2] : "/tmp/graph_write_bench";
  std::filesystem::create_directories(scratch);

  std::vector<vexlin::Node> nodes;
  std::vector<vexlin::Edge> edges;
  {
    auto t = Clock::now();
    double c = thread_cpu();
    vexlin::Store store = must(vexlin::Store::open(argv[1]), "open");
    nodes = must(store.all_nodes(), "all_nodes");
    std::printf("all_nodes   %zu nodes  %.3f s  cpu %.3f s\n", nodes.size(), seconds_since(t),
                thread_cpu() - c);
    std::sort(nodes.begin(), nodes.end(),
              [](const vexlin::Node& a, const vexlin::Node& b) { return a.id < b.id; });
    t = Clock::now();
    c = thread_cpu();
    for (const vexlin::Node& n : nodes) {
      auto from = must(store.get_edges_from(n.id), "get_edges_from");
      for (auto& e : from) edges.push_back(std::move(e));
    }
    std::printf("edges read  %zu edges  %.3f s  cpu %.3f s\n", edges.size(), seconds_since(t),
                thread_cpu() - c);
  }

  auto fill_nodes = [&](vexlin::CodeGraph& g) {
    for (const vexlin::Node& n : nodes) g.add_node(n);
  };

  {
    vexlin::CodeGraph g("bench", "/", 1);
    fill_nodes(g);
    auto t = Clock::now();
    double c = thread_cpu();
    for (const vexlin::Edge& e : edges) g.add_edge(e);
    std::printf("add_edge    %zu edges  %.3f s  cpu %.3f s\n", g.edge_count(), seconds_since(t),
                thread_cpu() - c);
  }

  vexlin::CodeGraph g("bench", "/", 1);
  fill_nodes(g);
  for (const vexlin::Edge& e : edges) {
    if (e.edge_type != vexlin::EdgeType::kSimilarTo) g.add_edge(e);
  }
  auto t = Clock::now();
  double c = thread_cpu();
  vexlin::link_similar_names(g);
  std::printf("similarity  %zu edges after  %.3f s  cpu %.3f s\n", g.edge_count(), seconds_since(t),
              thread_cpu() - c);

  const std::string db = scratch + "/bench.grph";
  std::filesystem::remove(db);
  t = Clock::now();
  c = thread_cpu();
  {
    vexlin::Store out = must(vexlin::Store::open(db), "open new");
    auto status = out.write_graph(g);
    if (!status.ok()) {
      std::fprintf(stderr, "write_graph: %s\n", status.error().display().c_str());
      return 1;
    }
  }
  std::printf("write_graph %.3f s  cpu %.3f s  (%.0f MiB)\n", seconds_since(t), thread_cpu() - c,
              std::filesystem::file_size(db) / 1048576.0);
  std::filesystem::remove(db);
  return 0;
}
