#include "core/graph/code_graph.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

#include "core/graph/project_name.h"

namespace vexlin {
namespace {

Edge calls(uint64_t s, uint64_t t, std::optional<double> c) {
  Edge e;
  e.source_id = s;
  e.target_id = t;
  e.edge_type = EdgeType::kCalls;
  e.confidence = c;
  return e;
}

TEST(CodeGraph, MergesNodesByQualifiedName) {
  CodeGraph g("p", "/r", 1);
  Node a = make_node(NodeLabel::kFunction, "f", "p::a.py::f", "a.py", 1, 2);
  a.properties.set("k", "1");
  a.properties.set("x", "old");
  EXPECT_EQ(g.add_node(a), 1u);
  Node b = make_node(NodeLabel::kMethod, "g", "p::a.py::f", "b.py", 3, 4);
  b.properties.set("x", "new");
  EXPECT_EQ(g.add_node(b), 1u);
  ASSERT_EQ(g.node_count(), 1u);
  const Node& n = g.nodes()[0];
  EXPECT_EQ(n.label, NodeLabel::kMethod);
  EXPECT_EQ(n.name, "g");
  EXPECT_EQ(n.file_path, "b.py");
  EXPECT_EQ(n.line_start, 3u);
  EXPECT_EQ(*n.properties.get("k"), "1");
  EXPECT_EQ(*n.properties.get("x"), "new");
}

TEST(CodeGraph, ExplicitIdsDoNotAdvanceTheCounter) {
  CodeGraph g("p", "/r", 1);
  Node a = make_node(NodeLabel::kFile, "a", "qa", std::nullopt, 0, 0);
  a.id = 40;
  EXPECT_EQ(g.add_node(a), 40u);
  EXPECT_EQ(g.add_node(make_node(NodeLabel::kFile, "b", "qb", std::nullopt, 0, 0)), 1u);
  EXPECT_EQ(g.find_by_id(40), std::optional<size_t>(0));
  EXPECT_FALSE(g.find_by_id(2).has_value());
}

// Lookups by qualified name and by id across many table growths, against a
// model: short and long names, repeated names (merged), explicit ids that
// repeat (the first node keeps the id), counter ids, and names that are
// absent.
TEST(CodeGraph, NodeLookupsAgreeWithAModel) {
  CodeGraph g("p", "/r", 1);
  std::map<std::string, size_t> by_name;
  std::map<uint64_t, size_t> by_id;
  std::mt19937_64 rng(5);
  bool ids_unique = true;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t n = rng() % 15000;
    // Names up to 15 bytes sit inside the string, longer ones on the heap.
    std::string qn =
        n % 2 ? "q" + std::to_string(n) : "p::src/pkg/module.py::name_" + std::to_string(n);
    Node node = make_node(NodeLabel::kFunction, "f", qn, std::nullopt, 0, 0);
    if (rng() % 4 == 0) node.id = 100000 + rng() % 3000;
    const bool fresh = !by_name.count(qn);
    const uint64_t id = g.add_node(node);
    if (!fresh) {
      EXPECT_EQ(id, g.node_at(by_name[qn]).id);
      continue;
    }
    const size_t pos = by_name.size();
    by_name.emplace(qn, pos);
    if (!by_id.emplace(id, pos).second) ids_unique = false;
  }
  ASSERT_EQ(g.node_count(), by_name.size());
  EXPECT_EQ(g.ids_unique(), ids_unique);
  for (const auto& [qn, pos] : by_name) EXPECT_EQ(g.find_by_qualified_name(qn), pos) << qn;
  for (const auto& [id, pos] : by_id) EXPECT_EQ(g.find_by_id(id), pos) << id;
  EXPECT_FALSE(g.find_by_qualified_name("q15000").has_value());
  EXPECT_FALSE(g.find_by_qualified_name("").has_value());
  EXPECT_FALSE(g.find_by_id(200000).has_value());
  g.release_nodes();
  EXPECT_FALSE(g.find_by_qualified_name("q1").has_value());
  g.add_node(make_node(NodeLabel::kFile, "a", "q1", std::nullopt, 0, 0));
  EXPECT_EQ(g.find_by_qualified_name("q1"), std::optional<size_t>(0));
}

TEST(CodeGraph, EdgeConfidenceMerge) {
  struct Case {
    std::vector<std::optional<double>> added;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{0.5, 0.9}, 0.9},
      {{0.5, 0.9, 0.3}, 0.9},
      {{0.9, std::nullopt}, 0.9},
      {{std::nullopt, 0.7}, 0.7},
      {{std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const Case& c : cases) {
    CodeGraph g("p", "/r", 1);
    bool first = true;
    for (auto conf : c.added) {
      EXPECT_EQ(g.add_edge(calls(1, 2, conf)), first);
      first = false;
    }
    ASSERT_EQ(g.edge_count(), 1u);
    EXPECT_EQ(g.edges()[0].confidence, c.expected);
  }
}

TEST(CodeGraph, DistinctTypesAndDirectionsAreDistinctEdges) {
  CodeGraph g("p", "/r", 1);
  EXPECT_TRUE(g.add_edge(calls(1, 2, 0.5)));
  Edge contains = calls(1, 2, std::nullopt);
  contains.edge_type = EdgeType::kContainsFile;
  EXPECT_TRUE(g.add_edge(contains));
  EXPECT_TRUE(g.add_edge(calls(2, 1, 0.5)));
  EXPECT_EQ(g.edge_count(), 3u);
}

TEST(CodeGraph, ManyEdgesKeepOneEntryPerKey) {
  CodeGraph g("p", "/r", 1);
  for (uint64_t i = 0; i < 20000; ++i) ASSERT_TRUE(g.add_edge(calls(i % 97, i, 0.5)));
  for (uint64_t i = 0; i < 20000; i += 7) ASSERT_FALSE(g.add_edge(calls(i % 97, i, 0.9)));
  EXPECT_EQ(g.edge_count(), 20000u);
  EXPECT_EQ(g.edges()[7].confidence, 0.9);
  EXPECT_EQ(g.edges()[8].confidence, 0.5);
}

// The per-type index against a plain model, through bursts of single adds of
// mixed types and bulks of distinct pairs (first of a type: appended without
// probing; of a type already present: merged like add_edge), then repeats of
// every kind, which must all merge into the first copy.
TEST(CodeGraph, EdgeIndexAgreesWithAModelAcrossBulks) {
  CodeGraph g("p", "/r", 1);
  std::map<std::tuple<uint64_t, uint64_t, EdgeType>, size_t> model;
  std::vector<Edge> expected;
  std::mt19937_64 rng(11);
  auto add = [&](Edge e) {
    auto key = std::make_tuple(e.source_id, e.target_id, e.edge_type);
    auto it = model.find(key);
    bool fresh = it == model.end();
    if (fresh) {
      model.emplace(key, expected.size());
      expected.push_back(e);
    } else {
      Edge& stored = expected[it->second];
      if (!stored.confidence) {
        stored.confidence = e.confidence;
      } else if (e.confidence && *e.confidence > *stored.confidence) {
        stored.confidence = e.confidence;
      }
    }
    EXPECT_EQ(g.add_edge(e), fresh);
  };
  auto random_edge = [&](EdgeType type) {
    Edge e = calls(rng() % 40, rng() % 40, static_cast<double>(rng() % 10) / 10);
    e.edge_type = type;
    return e;
  };
  auto bulk = [&](EdgeType type, uint64_t base) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    for (uint64_t s = base; s < base + 30; ++s) {
      for (uint64_t t = 0; t < 30; t += 3) pairs.emplace_back(s, t);
    }
    for (auto [s, t] : pairs) {
      auto key = std::make_tuple(s, t, type);
      if (model.count(key)) continue;
      model.emplace(key, expected.size());
      expected.push_back(Edge{s, t, type, std::nullopt, {}});
    }
    g.add_distinct_edges(type, pairs.size(), [&](auto emit) {
      for (auto [s, t] : pairs) emit(s, t);
    });
  };
  for (int i = 0; i < 300; ++i) add(random_edge(static_cast<EdgeType>(rng() % 3)));
  bulk(EdgeType::kSimilarTo, 0);  // first of its type
  for (int i = 0; i < 300; ++i) add(random_edge(static_cast<EdgeType>(rng() % 3)));
  bulk(EdgeType::kCalls, 20);      // type present: overlaps merge
  bulk(EdgeType::kSimilarTo, 25);  // type present, never indexed yet
  for (int i = 0; i < 2000; ++i) {
    add(random_edge(static_cast<EdgeType>(rng() % 4 == 0 ? 11 : rng() % 3)));
  }
  // Edges appended as known to be new, then repeated through add_edge: the
  // repeats must find them.
  for (uint64_t s = 100; s < 140; ++s) {
    for (EdgeType type : {EdgeType::kCalls, EdgeType::kContainsFile}) {
      auto key = std::make_tuple(s, s + 1, type);
      model.emplace(key, expected.size());
      expected.push_back(Edge{s, s + 1, type, std::nullopt, {}});
      g.add_new_edge(s, s + 1, type);
    }
    if (s % 7 == 0) add(random_edge(EdgeType::kCalls));
  }
  for (size_t i = 0; i < expected.size(); i += 3) add(expected[i]);  // repeats merge
  EXPECT_EQ(g.edges(), expected);
}

TEST(CodeGraph, SetNodePropertyOnMissingNode) {
  CodeGraph g("p", "/r", 1);
  EXPECT_FALSE(g.set_node_property("nope", "k", "v"));
  EXPECT_EQ(g.node_count(), 0u);
}

TEST(ProjectName, Rule) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/src/shop", "shop"},
      {"/home/ann/src/shop/", "shop"},
      {"/home/ann/shop/./", "shop"},
      {"shop", "shop"},
      {"/", "/"},
      {"/a/..", "/a/.."},
      {"../../etc/..", "../../etc/.."},
      {".", "."},
      {"a//b//", "b"},
  };
  for (auto [path, want] : cases) EXPECT_EQ(project_name_from_path(path), want) << path;
}

// Renumbering moves edge endpoints with their nodes and leaves lookups,
// duplicate detection and the next fresh id consistent.
TEST(CodeGraphReassignIds, EndpointsFollowTheirNodes) {
  CodeGraph g("p", "/r");
  const uint64_t a = g.add_node(make_node(NodeLabel::kFunction, "a", "p.a", "a.py", 1, 2));
  const uint64_t b = g.add_node(make_node(NodeLabel::kFunction, "b", "p.b", "a.py", 3, 4));
  const uint64_t c = g.add_node(make_node(NodeLabel::kFunction, "c", "p.c", "a.py", 5, 6));
  ASSERT_TRUE(g.add_edge(calls(a, b, 0.9)));
  ASSERT_TRUE(g.add_edge(calls(c, a, 0.9)));
  // b takes a's old id: a swap must not leave an edge pointing at the wrong node.
  g.reassign_ids({40, a, 7});
  EXPECT_EQ(g.node_at(*g.find_by_id(40)).qualified_name, "p.a");
  EXPECT_EQ(g.node_at(*g.find_by_id(a)).qualified_name, "p.b");
  EXPECT_EQ(g.edges()[0].source_id, 40u);
  EXPECT_EQ(g.edges()[0].target_id, a);
  EXPECT_EQ(g.edges()[1].source_id, 7u);
  EXPECT_EQ(g.edges()[1].target_id, 40u);
  EXPECT_FALSE(g.add_edge(calls(40, a, 0.9)));  // still a duplicate
  EXPECT_TRUE(g.add_edge(calls(a, 40, 0.9)));
  EXPECT_EQ(g.add_node(make_node(NodeLabel::kFunction, "d", "p.d", "a.py", 7, 8)), 41u);
  EXPECT_TRUE(g.ids_unique());
}

}  // namespace
}  // namespace vexlin
