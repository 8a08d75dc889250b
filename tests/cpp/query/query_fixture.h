// Shared scaffolding for the query tests: a temporary directory that removes
// itself, a small graph builder, and a database written from a CodeGraph
// through the real store.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/graph/code_graph.h"
#include "core/query/records.h"
#include "core/store/store.h"

namespace vexlin::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexlin_query_XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes bytes exactly as given, creating parent directories.
  void write(std::string_view rel, std::string_view bytes) const {
    std::filesystem::path p = file(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string path_;
};

inline Edge make_edge(uint64_t source, uint64_t target, EdgeType type = EdgeType::kCalls) {
  Edge e;
  e.source_id = source;
  e.target_id = target;
  e.edge_type = type;
  return e;
}

// Adds a node and returns its id.
inline uint64_t add(CodeGraph& graph, NodeLabel label, std::string name, std::string qn,
                    std::optional<std::string> file = std::nullopt, uint32_t line_start = 0,
                    uint32_t line_end = 0) {
  return graph.add_node(
      make_node(label, std::move(name), std::move(qn), std::move(file), line_start, line_end));
}

// Opens a fresh database in dir and writes graph into it; fails the test on
// any store error.
inline Store store_with(const TempDir& dir, const CodeGraph& graph,
                        std::string_view db_name = "graph.grph") {
  Result<Store> store = Store::open(dir.file(db_name));
  if (!store.ok()) {
    ADD_FAILURE() << store.error().display();
    std::abort();
  }
  Status written = store->write_graph(graph);
  if (!written.ok()) {
    ADD_FAILURE() << written.error().display();
    std::abort();
  }
  return std::move(store).value();
}

inline std::vector<std::string> qualified_names(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.qualified_name);
  return out;
}

inline std::vector<std::string> qualified_names(const std::vector<TraceStep>& steps) {
  std::vector<std::string> out;
  for (const TraceStep& s : steps) out.push_back(s.node.qualified_name);
  return out;
}

}  // namespace vexlin::testing
