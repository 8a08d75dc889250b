// Small graphs for the enrichment tests, built the way the index pipeline
// builds them: File nodes named by their last path component with the walk
// path as file_path, definitions with the relative path as file_path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/graph/code_graph.h"

namespace vexlin::testing_support {

inline std::string last_part(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

class GraphFixture {
 public:
  explicit GraphFixture(std::string repo = "/repo", std::string project = "p")
      : graph(project, repo, 1), repo_(std::move(repo)), project_(std::move(project)) {}

  uint64_t file(std::string_view rel) {
    return graph.add_node(make_node(NodeLabel::kFile, last_part(rel),
                                    project_ + "::" + std::string(rel) + "::__file__",
                                    repo_ + "/" + std::string(rel), 0, 0));
  }

  uint64_t def(NodeLabel label, std::string_view name, std::optional<std::string> rel) {
    std::string qn = project_ + "::" + rel.value_or("?") + "::" + std::string(name) + "#" +
                     std::to_string(++serial_);
    return graph.add_node(make_node(label, std::string(name), qn, std::move(rel), 1, 2));
  }
  uint64_t function(std::string_view name, std::optional<std::string> rel) {
    return def(NodeLabel::kFunction, name, std::move(rel));
  }

  std::vector<const Edge*> edges_of(EdgeType type) const {
    std::vector<const Edge*> out;
    for (const Edge& e : graph.edges()) {
      if (e.edge_type == type) out.push_back(&e);
    }
    return out;
  }

  CodeGraph graph;

 private:
  std::string repo_;
  std::string project_;
  int serial_ = 0;
};

}  // namespace vexlin::testing_support
