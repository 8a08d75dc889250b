// Random directed graphs for checking the traversals against independent
// breadth-first searches over the in-memory CodeGraph. Edge types are drawn
// at random, so parallel edges of different types occur, and self-edges are
// allowed.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "core/graph/code_graph.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin::testing {

inline void fill_random_graph(CodeGraph& graph, std::mt19937& rng, int node_count, int edge_count) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < node_count; ++i) {
    ids.push_back(add(graph, NodeLabel::kFunction, "f" + std::to_string(i),
                      "p::m.py::f" + std::to_string(i), "m.py", 1, 1));
  }
  std::uniform_int_distribution<int> pick(0, node_count - 1);
  std::uniform_int_distribution<uint32_t> type(0, kEdgeTypeCount - 1);
  for (int i = 0; i < edge_count; ++i) {
    graph.add_edge(make_edge(ids[pick(rng)], ids[pick(rng)], static_cast<EdgeType>(type(rng))));
  }
}

// Adjacency in the graph's edge order, which is the store's edge order.
struct Adjacency {
  std::unordered_map<uint64_t, std::vector<const Edge*>> out, in;
  explicit Adjacency(const CodeGraph& graph) {
    for (const Edge& e : graph.edges()) {
      out[e.source_id].push_back(&e);
      in[e.target_id].push_back(&e);
    }
  }
  const std::vector<const Edge*>& from(uint64_t id) const {
    static const std::vector<const Edge*> kNone;
    auto it = out.find(id);
    return it == out.end() ? kNone : it->second;
  }
  const std::vector<const Edge*>& to(uint64_t id) const {
    static const std::vector<const Edge*> kNone;
    auto it = in.find(id);
    return it == in.end() ? kNone : it->second;
  }
};

}  // namespace vexlin::testing
