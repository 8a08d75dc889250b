// What an update that changed the database in place, instead of writing it
// whole, would pay at least with today's file format: one LMDB write
// transaction on an existing database that puts the records of a small edit,
// its commit, and the seal of the whole file written again when the handle
// is released (a hash of every page, then the wait until the file settles).
//
//   in_place_write DATABASE [nodes]
//
// Works on a copy (DATABASE.inplace-copy, removed at the end): the records
// put are made up (a small graph of `nodes` functions, default 10, with two
// calls each), so the copy's graph is no longer meaningful; only the costs are.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/graph/code_graph.h"
#include "core/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATABASE [nodes]\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 10;
  const std::string copy = source + ".inplace-copy";
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
  const auto size = std::filesystem::file_size(copy);

  vexlin::CodeGraph graph("inplace", "/nowhere", 1'000'000'000);
  for (int i = 0; i < nodes; ++i) {
    const std::string name = "edited_" + std::to_string(i);
    graph.add_node(vexlin::make_node(vexlin::NodeLabel::kFunction, name, "inplace.edit." + name,
                                     "edit.py", i + 1, i + 1));
  }
  for (int i = 0; i < nodes; ++i) {
    for (int k = 1; k <= 2; ++k) {
      vexlin::Edge e;
      e.source_id = 1'000'000'000 + i;
      e.target_id = 1'000'000'000 + (i + k) % nodes;
      e.edge_type = vexlin::EdgeType::kCalls;
      e.confidence = 0.9;
      (void)graph.add_edge(std::move(e));
    }
  }

  auto t = Clock::now();
  double open_ms = 0, write_ms = 0, release_ms = 0;
  {
    auto store = vexlin::Store::open(copy);
    if (!store.ok()) {
      std::fprintf(stderr, "%s\n", store.error().display().c_str());
      return 1;
    }
    open_ms = ms_since(t);
    t = Clock::now();
    vexlin::Status written = store->write_graph(graph, /*bulk_if_new=*/false);
    write_ms = ms_since(t);
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.error().display().c_str());
      return 1;
    }
    t = Clock::now();
  }
  release_ms = ms_since(t);
  std::filesystem::remove(copy);
  std::printf("database %.1f MB, %d nodes and %d edges put\n", static_cast<double>(size) / 1e6,
              nodes, 2 * nodes);
  std::printf("open (seal checked)               %8.1f ms\n", open_ms);
  std::printf("write transaction and commit      %8.1f ms\n", write_ms);
  std::printf("release: seal hashed and settled  %8.1f ms\n", release_ms);
  return 0;
}
