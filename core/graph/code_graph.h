// CodeGraph: the in-memory graph of one index run. The pipeline and the
// enrichment passes fill it on the run's thread; the store writes it once.
//
// Invariants: one node per qualified name, one edge per (source, target,
// type). Nodes and edges keep insertion order.
//
// The duplicate-edge index is one open-addressing table per edge type, each
// slot holding the edge's position and a tag of its hash, so a probe only
// reads an Edge when the tags agree and a graph with millions of edges spends
// no allocation per edge beyond the Edge itself. A type's table covers the
// edges of that type up to a position and catches up lazily: a bulk of new
// edges of one type (add_distinct_edges, used by the similarity pass for its
// millions of pairs) is appended without any probing, and is indexed only if
// a later add_edge of the same type ever needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // Appends an edge, with no confidence and no properties, that the caller
  // knows to be new: the graph holds no edge with the same (source, target,
  // type). The result is that of add_edge; the duplicate index takes the
  // edge in only if a later add_edge of its type ever needs it.
  void add_new_edge(uint64_t source, uint64_t target, EdgeType type) {
    push_unindexed(source, target, type);
  }
  bool set_node_property(std::string_view qualified_name, std::string key, std::string value);

  std::optional<size_t> find_by_qualified_name(std::string_view qualified_name) const;
  std::optional<size_t> find_by_id(uint64_t id) const;

  const std::vector<Node>& nodes() const { return nodes_; }
  const std::vector<Edge>& edges() const { return edges_; }
  const Node& node_at(size_t pos) const { return nodes_[pos]; }
  size_t node_count() const { return nodes_.size(); }
  size_t edge_count() const { return edges_.size(); }

  // False once two nodes were added with the same explicit id.
  bool ids_unique() const { return ids_unique_; }

  // Grows with every change to the nodes (an added or merged node, a set
  // property): work derived from the nodes can tell whether it is still
  // current.
  uint64_t node_changes() const { return node_changes_; }

  // Gives the node at position i the id new_ids[i] (one per node, pairwise
  // distinct) and moves every edge's endpoints along. For a run that keeps
  // the ids of an earlier graph: every rule that depends on order has been
  // applied by then, so the renumbering changes ids and nothing else.
  void reassign_ids(const std::vector<uint64_t>& new_ids);

  // Capacity hints for passes that know how many nodes or edges they will add.
  void reserve_nodes(size_t n);
  void reserve_edges(size_t n);

  // Hands the edges over and leaves the graph without any (its duplicate
  // index emptied too): for the final write of an index run, which frees
  // them as soon as they are stored.
  std::vector<Edge> release_edges();
  // The same for the nodes: the graph is left without nodes and with empty
  // lookup maps.
  std::vector<Node> release_nodes();

  // Adds edges of one type, with no confidence and no properties, given as
  // (source, target) pairs that the caller guarantees to be pairwise
  // distinct. The result is exactly that of add_edge on each pair in order;
  // when the graph holds no edge of this type yet (so no pair can be a
  // duplicate), the pairs are appended without probing the index.
  // for_each_pair(emit) calls emit(source, target) once per pair.
  template <class ForEachPair>
  void add_distinct_edges(EdgeType type, size_t count_hint, ForEachPair&& for_each_pair);

 private:
  // Node positions by a key of the node (its qualified name, its id), in one
  // open-addressing table: each slot holds the key's 32-bit hash and the
  // position + 1, so the key itself lives only in the node, a probe compares
  // keys only when the hashes agree, and growth never hashes a key again.
  // Positions stay below 2^32 - 1.
  class PositionTable {
   public:
    template <class Matches>
    std::optional<size_t> find(uint32_t hash, Matches matches) const {
      if (slots_.empty()) return std::nullopt;
      const size_t mask = slots_.size() - 1;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        if (slot == 0) return std::nullopt;
        const size_t pos = static_cast<size_t>(slot & 0xFFFFFFFFULL) - 1;
        if (static_cast<uint32_t>(slot >> 32) == hash && matches(pos)) return pos;
      }
    }
    // Adds a position whose key is not in the table yet.
    void insert(uint32_t hash, size_t position);
    void reserve(size_t entries);
    void release() { std::vector<uint64_t>().swap(slots_), entries_ = 0; }

   private:
    void place(uint64_t slot);
    std::vector<uint64_t> slots_;  // 0 = empty
    size_t entries_ = 0;
  };
  // One edge type's index. slots: 0 = empty, else (tag << 32) | (position
  // + 1); positions therefore stay below 2^32 - 1 (a graph that large would
  // need hundreds of GiB for its edges alone). covered: every edge of this
  // type at a position below it is in the table.
  struct EdgeIndex {
    std::vector<uint64_t> slots;
    size_t entries = 0;
    size_t covered = 0;
  };
  size_t find_edge_slot(const EdgeIndex& index, uint64_t source, uint64_t target,
                        uint64_t hash) const;
  void insert_indexed(EdgeIndex& index, size_t position);
  void catch_up(EdgeIndex& index, EdgeType type);
  void push_unindexed(uint64_t source, uint64_t target, EdgeType type);

  std::string project_name_;
  std::string repo_path_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  PositionTable by_qualified_name_;
  PositionTable by_id_;  // the first node of each id
  EdgeIndex edge_index_[kEdgeTypeCount];
  size_t edges_of_type_[kEdgeTypeCount] = {};
  bool ids_unique_ = true;
  uint64_t node_changes_ = 0;
  std::atomic<uint64_t> next_id_;
};

template <class ForEachPair>
void CodeGraph::add_distinct_edges(EdgeType type, size_t count_hint, ForEachPair&& for_each_pair) {
  if (edges_of_type_[static_cast<size_t>(type)] != 0) {
    for_each_pair([&](uint64_t source, uint64_t target) {
      Edge edge;
      edge.source_id = source;
      edge.target_id = target;
      edge.edge_type = type;
      (void)add_edge(std::move(edge));
    });
    return;
  }
  edges_.reserve(edges_.size() + count_hint);
  for_each_pair([&](uint64_t source, uint64_t target) { push_unindexed(source, target, type); });
}

}  // namespace vexlin
