// Fan tracing: directions, depth, discovery order, the far-end rule, name
// resolution for plain names, bodies read from disk, and a randomized check
// against an independent breadth-first search.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"
#include "tests/cpp/query/random_graph.h"

namespace vexlin {
namespace {

using testing::add;
using testing::make_edge;
using testing::qualified_names;
using testing::TempDir;
using V = std::vector<std::string>;

Result<std::vector<TraceStep>> fan(Store& store, std::string_view qn, std::string_view direction,
                                   uint32_t depth) {
  return trace_fan(store, qn, direction, depth);
}

TEST(FanTrace, DirectionsDepthAndOrder) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  uint64_t f = add(graph, NodeLabel::kFunction, "f", "p::f");
  uint64_t callee1 = add(graph, NodeLabel::kFunction, "g", "p::g");
  uint64_t callee2 = add(graph, NodeLabel::kFunction, "h", "p::h");
  uint64_t caller = add(graph, NodeLabel::kFunction, "c", "p::c");
  uint64_t far = add(graph, NodeLabel::kFunction, "far", "p::far");
  uint64_t similar = add(graph, NodeLabel::kFunction, "sim", "p::sim");
  // Inserted so that the caller's edge is stored before the callees'.
  graph.add_edge(make_edge(caller, f));
  graph.add_edge(make_edge(f, callee1));
  graph.add_edge(make_edge(f, callee2));
  graph.add_edge(make_edge(callee1, far));
  graph.add_edge(make_edge(f, f));  // leads back to f, already listed
  graph.add_edge(make_edge(similar, callee2, EdgeType::kSimilarTo));
  graph.add_edge(make_edge(caller, callee2, EdgeType::kHandles));
  graph.add_edge(make_edge(f, 999));  // no node: skipped, the call succeeds
  Store store = testing::store_with(dir, graph);

  struct Case {
    std::string direction;
    uint32_t depth;
    V names;
    std::vector<uint32_t> depths;
  };
  const Case cases[] = {
      {"outbound", 1, {"p::f", "p::g", "p::h"}, {0, 1, 1}},
      {"inbound", 1, {"p::f", "p::c"}, {0, 1}},
      {"both", 1, {"p::f", "p::g", "p::h", "p::c"}, {0, 1, 1, 1}},
      {"outbound", 2, {"p::f", "p::g", "p::h", "p::far"}, {0, 1, 1, 2}},
      // h is reached outbound first; sim only by a SIMILAR_TO edge into h.
      {"both", 2, {"p::f", "p::g", "p::h", "p::c", "p::far", "p::sim"}, {0, 1, 1, 1, 2, 2}},
      {"both", 0, {"p::f"}, {0}},
      {"Both", 3, {"p::f"}, {0}},
      {"", 3, {"p::f"}, {0}},
  };
  for (const Case& c : cases) {
    Result<std::vector<TraceStep>> steps = fan(store, "p::f", c.direction, c.depth);
    ASSERT_TRUE(steps.ok()) << steps.error().display();
    EXPECT_EQ(qualified_names(*steps), c.names) << c.direction << " " << c.depth;
    std::vector<uint32_t> depths;
    for (const TraceStep& s : *steps) depths.push_back(s.depth);
    EXPECT_EQ(depths, c.depths) << c.direction << " " << c.depth;
  }

  // Each listed node carries the edge of its first discovery.
  Result<std::vector<TraceStep>> both = fan(store, "p::f", "both", 2);
  ASSERT_TRUE(both.ok());
  EXPECT_FALSE((*both)[0].edge.has_value());
  EXPECT_EQ((*both)[2].edge, make_edge(f, callee2));  // not the HANDLES edge from c
  EXPECT_EQ((*both)[3].edge, make_edge(caller, f));
  EXPECT_EQ((*both)[5].edge, make_edge(similar, callee2, EdgeType::kSimilarTo));

  Result<std::vector<TraceStep>> missing = fan(store, "f", "both", 3);  // not a qualified name
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

TEST(FanTraceWithBody, ResolvesPlainNamesByLabelRank) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  // Scan order is qualified-name order: a Class first, then a Method, then a
  // Function, then a Variable with the same name.
  add(graph, NodeLabel::kVariable, "load", "p::0::load");
  add(graph, NodeLabel::kClass, "load", "p::a::load");
  add(graph, NodeLabel::kMethod, "load", "p::b::load");
  add(graph, NodeLabel::kFunction, "load", "p::c::load");
  add(graph, NodeLabel::kFunction, "load", "p::d::load");
  add(graph, NodeLabel::kClass, "Saver", "p::e::Saver");
  add(graph, NodeLabel::kMethod, "autosave", "p::f::autosave");
  add(graph, NodeLabel::kClass, "İnput", "p::g::İnput");
  Store store = testing::store_with(dir, graph);

  struct Case {
    std::string name;
    V expected;
  };
  const Case cases[] = {
      {"load", {"p::c::load"}},        // Function beats Method and Class; scan order breaks ties
      {"LOAD", {"p::c::load"}},        // no exact match: case-insensitive fragment
      {"sav", {"p::f::autosave"}},     // fragments: the Method ranks above the Class
      {"i\u0307np", {"p::g::İnput"}},  // full Unicode lower-casing
      {"nothing", {}},
      {"p::e::Saver", {"p::e::Saver"}},  // "::" means a qualified name, used as is
      {"p::e::saver", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<TraceStep>> steps =
        trace_fan_with_body(store, c.name, dir.path(), "both", 0, false);
    ASSERT_TRUE(steps.ok()) << steps.error().display();
    EXPECT_EQ(qualified_names(*steps), c.expected) << c.name;
  }
}

TEST(FanTraceWithBody, ReadsBodiesAfresh) {
  TempDir repo;
  std::string crlf;
  for (int i = 1; i <= 12; ++i) crlf += "line " + std::to_string(i) + "\r\n";
  repo.write("src/crlf.py", crlf);
  repo.write("src/short.py", "one\ntwo\nthree\n");
  repo.write("src/bad.py", "ok\n\xc3\x28\n");
  repo.write("src/blank.py", "");

  TempDir dir;
  CodeGraph graph("p", repo.path());
  uint64_t start = add(graph, NodeLabel::kFunction, "start", "p::crlf", "src/crlf.py", 10, 12);
  auto linked = [&](std::string qn, std::optional<std::string> path, uint32_t a, uint32_t b,
                    NodeLabel label = NodeLabel::kFunction) {
    uint64_t id = add(graph, label, qn, qn, std::move(path), a, b);
    graph.add_edge(make_edge(start, id));
  };
  linked("p::short", "src/short.py", 2, 40);  // cut at the end of the file
  linked("p::zero", "src/short.py", 0, 1);    // line_start 0 counts as 1
  linked("p::beyond", "src/short.py", 7, 9);  // nothing left: no body
  linked("p::file", repo.file("src/short.py"), 0, 0, NodeLabel::kFile);  // absolute path, lines 0-0
  linked("p::gone", "src/deleted.py", 1, 3);
  linked("p::bad", "src/bad.py", 1, 2);
  linked("p::blank", "src/blank.py", 1, 1);
  linked("p::folder", std::nullopt, 0, 0, NodeLabel::kFolder);
  Store store = testing::store_with(dir, graph);

  const std::map<std::string, std::optional<std::string>> expected = {
      {"p::crlf", "line 10\nline 11\nline 12"},
      {"p::short", "two\nthree"},
      {"p::zero", "one"},
      {"p::beyond", std::nullopt},
      {"p::file", std::nullopt},
      {"p::gone", std::nullopt},
      {"p::bad", "ok\n\xef\xbf\xbd("},  // former bug: not UTF-8 gave no body
      {"p::blank", std::nullopt},
      {"p::folder", std::nullopt},
  };
  for (const std::string& repo_path : {repo.path(), repo.path() + "/"}) {
    Result<std::vector<TraceStep>> steps =
        trace_fan_with_body(store, "p::crlf", repo_path, "outbound", 1, true);
    ASSERT_TRUE(steps.ok()) << steps.error().display();
    ASSERT_EQ(steps->size(), expected.size());
    for (const TraceStep& s : *steps) {
      EXPECT_EQ(s.body, expected.at(s.node.qualified_name)) << s.node.qualified_name;
    }
  }

  // Without include_body nothing is read.
  Result<std::vector<TraceStep>> plain =
      trace_fan_with_body(store, "p::crlf", repo.path(), "outbound", 1, false);
  ASSERT_TRUE(plain.ok());
  for (const TraceStep& s : *plain) EXPECT_FALSE(s.body.has_value());

  // Read afresh: a file changed after indexing shows its new contents.
  repo.write("src/short.py", "uno\ndos\ntres\n");
  Result<std::vector<TraceStep>> again =
      trace_fan_with_body(store, "p::short", repo.path(), "both", 0, true);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].body, "dos\ntres");
}

// Every node reachable within `depth` hops in the chosen direction, with its
// hop count, by a plain breadth-first search; and the literal discovery order
// the store-backed traversal must reproduce.
struct Expected {
  std::map<uint64_t, uint32_t> reach;
  std::vector<std::pair<uint64_t, const Edge*>> order;
};

Expected bfs(const testing::Adjacency& adj, uint64_t start, const std::string& direction,
             uint32_t depth) {
  Expected out;
  out.reach[start] = 0;
  out.order.emplace_back(start, nullptr);
  std::deque<uint64_t> queue{start};
  while (!queue.empty()) {
    uint64_t u = queue.front();
    queue.pop_front();
    if (out.reach[u] >= depth) continue;
    std::vector<std::pair<uint64_t, const Edge*>> next;
    if (direction != "inbound") {
      for (const Edge* e : adj.from(u)) next.emplace_back(e->target_id, e);
    }
    if (direction != "outbound") {
      for (const Edge* e : adj.to(u)) next.emplace_back(e->source_id, e);
    }
    for (auto [v, e] : next) {
      if (out.reach.emplace(v, out.reach[u] + 1).second) {
        queue.push_back(v);
        out.order.emplace_back(v, e);
      }
    }
  }
  return out;
}

TEST(FanTraceRandom, AgreesWithBreadthFirstSearch) {
  std::mt19937 rng(7);
  size_t listed = 0;
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    CodeGraph graph("p", "/r");
    const int n = 25 + round;
    testing::fill_random_graph(graph, rng, n, n + 5 * round);
    testing::Adjacency adj(graph);
    Store store = testing::store_with(dir, graph);
    for (int trial = 0; trial < 30; ++trial) {
      const Node& start = graph.node_at(std::uniform_int_distribution<int>(0, n - 1)(rng));
      const uint32_t depth = std::uniform_int_distribution<uint32_t>(0, 4)(rng);
      for (std::string direction : {"outbound", "inbound", "both"}) {
        Result<std::vector<TraceStep>> steps =
            trace_fan(store, start.qualified_name, direction, depth);
        ASSERT_TRUE(steps.ok()) << steps.error().display();
        Expected expected = bfs(adj, start.id, direction, depth);

        std::map<uint64_t, uint32_t> got;
        for (const TraceStep& s : *steps) {
          EXPECT_TRUE(got.emplace(s.node.id, s.depth).second) << "listed twice";
        }
        EXPECT_EQ(got, expected.reach) << direction << " depth " << depth;
        ASSERT_EQ(steps->size(), expected.order.size());
        for (size_t i = 0; i < steps->size(); ++i) {
          EXPECT_EQ((*steps)[i].node.id, expected.order[i].first);
          if (i == 0) continue;
          ASSERT_TRUE((*steps)[i].edge.has_value());
          EXPECT_EQ(*(*steps)[i].edge, *expected.order[i].second);
        }
        listed += steps->size();
      }
    }
  }
  EXPECT_GT(listed, 2000u);
}

}  // namespace
}  // namespace vexlin
