// CodeGraph: the in-memory graph of one index run. The pipeline and the
// enrichment passes fill it on the run's thread; the store writes it once.
//
// Invariants: one node per qualified name, one edge per (source, target,
// type). Nodes and edges keep insertion order. The edge index is an
// open-addressing table of positions into the edge vector, so a graph with
// millions of edges spends no allocation per edge beyond the Edge itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/node.h"

namespace vexlin {

class CodeGraph {
 public:
  CodeGraph(std::string project_name, std::string repo_path, uint64_t first_id = 1);
  CodeGraph(const CodeGraph&) = delete;
  CodeGraph& operator=(const CodeGraph&) = delete;
  CodeGraph(CodeGraph&&) = delete;

  const std::string& project_name() const { return project_name_; }
  const std::string& repo_path() const { return repo_path_; }

  // Merges into an existing node with the same qualified name (label, name,
  // file path and lines replaced, properties merged, id and position kept);
  // otherwise appends, assigning the next id when node.id is 0.
  uint64_t add_node(Node node);
  // True when the edge is new. A repeated (source, target, type) is merged:
  // an absent stored confidence takes the new one; a present one is replaced
  // only by a strictly greater one; properties are merged.
  bool add_edge(Edge edge);
  bool set_node_property(std::string_view qualified_name, std::string key, std::string value);

  std::optional<size_t> find_by_qualified_name(std::string_view qualified_name) const;
  std::optional<size_t> find_by_id(uint64_t id) const;

  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<Edge>& edges() const { return edges_; }
  const Node& node_at(size_t pos) const { return nodes_[pos]; }
  size_t node_count() const { return nodes_.size(); }
  size_t edge_count() const { return edges_.size(); }

  // Capacity hints for passes that know how many edges they will add.
  void reserve_edges(size_t n);

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  size_t find_edge_slot(uint64_t source, uint64_t target, EdgeType type) const;
  void grow_edge_index(size_t min_edges);

  std::string project_name_;
  std::string repo_path_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::unordered_map<std::string, size_t, StringHash, std::equal_to<>> by_qualified_name_;
  std::unordered_map<uint64_t, size_t> by_id_;
  // Open addressing, linear probing; a slot holds edge position + 1, 0 = empty.
  std::vector<uint64_t> edge_slots_;
  std::atomic<uint64_t> next_id_;
};

}  // namespace vexlin
