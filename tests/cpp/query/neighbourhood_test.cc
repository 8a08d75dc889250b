// Neighbourhood walks: the type filter decides which edges are walked (a
// callee reached first through containment must still be found by a
// calls-only walk), directions, depth, the node cap, and the edges among
// listed nodes.
#include "core/query/neighbourhood.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::add;
using testing::make_edge;
using testing::TempDir;

std::set<std::string> names(const Neighbourhood& hood) {
  std::set<std::string> out;
  for (const NeighbourStep& s : hood.steps) out.insert(s.node.qualified_name);
  return out;
}

TEST(Neighbourhood, TypeFilterDirectionsDepthAndCap) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  uint64_t file = add(graph, NodeLabel::kFile, "a.py", "p::a.py::__file__");
  uint64_t f = add(graph, NodeLabel::kFunction, "f", "p::a.py::f");
  uint64_t g = add(graph, NodeLabel::kFunction, "g", "p::a.py::g");
  uint64_t h = add(graph, NodeLabel::kFunction, "h", "p::a.py::h");
  uint64_t c = add(graph, NodeLabel::kFunction, "c", "p::a.py::c");
  uint64_t s = add(graph, NodeLabel::kFunction, "s", "p::a.py::s");
  // g is contained by the file, and the file's edge comes first: a walk of
  // every type would reach g through the file at depth 2 only.
  graph.add_edge(make_edge(file, f, EdgeType::kContainsFile));
  graph.add_edge(make_edge(file, g, EdgeType::kContainsFile));
  graph.add_edge(make_edge(c, f));
  graph.add_edge(make_edge(f, g));
  graph.add_edge(make_edge(g, h));
  graph.add_edge(make_edge(c, g));  // among listed nodes: kept as an edge
  graph.add_edge(make_edge(s, f, EdgeType::kSimilarTo));
  Store store = testing::store_with(dir, graph);

  struct Case {
    WalkDirection direction;
    uint32_t depth;
    std::vector<EdgeType> types;
    uint64_t max_nodes;
    std::set<std::string> expected;
    bool truncated;
  };
  const Case cases[] = {
      {WalkDirection::kOutbound, 1, {EdgeType::kCalls}, 500, {"p::a.py::f", "p::a.py::g"}, false},
      {WalkDirection::kOutbound,
       2,
       {EdgeType::kCalls},
       500,
       {"p::a.py::f", "p::a.py::g", "p::a.py::h"},
       false},
      {WalkDirection::kInbound, 3, {EdgeType::kCalls}, 500, {"p::a.py::f", "p::a.py::c"}, false},
      {WalkDirection::kBoth,
       1,
       {},
       500,
       {"p::a.py::f", "p::a.py::g", "p::a.py::c", "p::a.py::s", "p::a.py::__file__"},
       false},
      {WalkDirection::kBoth, 1, {EdgeType::kSimilarTo}, 500, {"p::a.py::f", "p::a.py::s"}, false},
      {WalkDirection::kOutbound, 2, {EdgeType::kCalls}, 2, {"p::a.py::f", "p::a.py::g"}, true},
  };
  for (const Case& k : cases) {
    NeighbourhoodParams params{"p::a.py::f", k.direction, k.depth, k.types, k.max_nodes};
    Result<Neighbourhood> hood = neighbourhood(store, params);
    ASSERT_TRUE(hood.ok());
    EXPECT_EQ(names(*hood), k.expected) << k.depth << " " << k.max_nodes;
    EXPECT_EQ(hood->truncated, k.truncated);
    // Every listed node but the start came with the edge that reached it.
    for (size_t i = 1; i < hood->steps.size(); ++i) ASSERT_TRUE(hood->steps[i].via.has_value());
    for (const Edge& e : hood->edges) {
      if (!k.types.empty()) {
        EXPECT_EQ(e.edge_type, k.types[0]);
      }
    }
  }

  // Both directions over calls to depth 1: c -> g is an edge between two
  // listed nodes, recorded once although both ends see it.
  NeighbourhoodParams both{"p::a.py::f", WalkDirection::kBoth, 1, {EdgeType::kCalls}, 500};
  Result<Neighbourhood> hood = neighbourhood(store, both);
  ASSERT_TRUE(hood.ok());
  EXPECT_EQ(hood->edges.size(), 2u);  // f->g and c->f: c->g joins two unexpanded nodes
  Result<Neighbourhood> deeper =
      neighbourhood(store, {"p::a.py::f", WalkDirection::kBoth, 2, {EdgeType::kCalls}, 500});
  ASSERT_TRUE(deeper.ok());
  std::set<std::pair<uint64_t, uint64_t>> ends;
  for (const Edge& e : deeper->edges) ends.emplace(e.source_id, e.target_id);
  EXPECT_EQ(ends, (std::set<std::pair<uint64_t, uint64_t>>{{c, f}, {f, g}, {g, h}, {c, g}}));
}

TEST(Neighbourhood, UnknownStartAndTypeFromKey) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  add(graph, NodeLabel::kFunction, "f", "p::f");
  Store store = testing::store_with(dir, graph);
  Result<Neighbourhood> hood = neighbourhood(store, {"p::nope", WalkDirection::kBoth, 3, {}, 10});
  ASSERT_TRUE(hood.ok());
  EXPECT_TRUE(hood->steps.empty());
  EXPECT_EQ(edge_key_type("12:40:CALLS"), EdgeType::kCalls);
  EXPECT_EQ(edge_key_type("12:40:CO_CHANGED"), EdgeType::kCoChanged);
  EXPECT_EQ(edge_key_type("12:40:calls"), std::nullopt);
  EXPECT_EQ(edge_key_type("nokey"), std::nullopt);
}

}  // namespace
}  // namespace vexlin
