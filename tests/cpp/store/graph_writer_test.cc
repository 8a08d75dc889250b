// The whole-graph write against a plain model: every edge table must hold
// exactly what inserting the graph's entries one by one, in graph order, into
// byte-ordered maps would leave. Graphs with small ids take the writer's
// counting-sort path, graphs with ids far beyond their size the text-sort
// path; both must give the same tables.
#include "core/store/graph_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <random>

#include "core/store/decimal_order.h"
#include "core/store/record_codec.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::edge_of;
using testing::fill_synthetic;
using testing::node_named;
using testing::open_ok;
using testing::RawDb;
using testing::TempDir;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string dec(uint64_t v) { return std::to_string(v); }

std::string edge_key(const Edge& e) {
  return dec(e.source_id) + ":" + dec(e.target_id) + ":" +
         std::string(edge_type_constant(e.edge_type));
}

struct Model {
  Entries edges, by_source, by_target;
};

Model model_of(const CodeGraph& g) {
  std::map<std::string, std::string> edges;
  std::map<std::string, std::vector<std::string>> from, to;
  for (const Edge& e : g.edges()) {
    std::string value;
    encode_edge(e, &value);
    edges[edge_key(e)] = value;
    from[dec(e.source_id)].push_back(edge_key(e));
    to[dec(e.target_id)].push_back(edge_key(e));
  }
  auto lists = [](const std::map<std::string, std::vector<std::string>>& m) {
    Entries out;
    for (const auto& [k, keys] : m) {
      std::string value;
      encode_text_list(keys, &value);
      out.emplace_back(k, value);
    }
    return out;
  };
  return Model{Entries(edges.begin(), edges.end()), lists(from), lists(to)};
}

// Edges among the given ids: every type, self-edges, hubs, both directions.
void add_random_edges(CodeGraph& g, const std::vector<uint64_t>& ids, size_t count, uint32_t seed) {
  std::mt19937_64 rng(seed);
  for (size_t i = 0; i < count; ++i) {
    uint64_t s = ids[rng() % (i % 5 == 0 ? std::min<size_t>(3, ids.size()) : ids.size())];  // hubs
    uint64_t t = ids[rng() % ids.size()];
    auto type = static_cast<EdgeType>(rng() % kEdgeTypeCount);
    std::optional<double> confidence;
    if (rng() % 2) confidence = static_cast<double>(rng() % 100) / 100;
    Edge e = edge_of(s, t, type, confidence);
    if (rng() % 16 == 0) e.properties.set("co_changes", std::to_string(rng() % 9));
    g.add_edge(std::move(e));
  }
}

TEST(GraphWriter, EdgeTablesMatchAnInsertionModel) {
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;
    size_t edges = 6000;
    bool releasing = false;  // the index run's write, which frees the edges
  };
  std::vector<uint64_t> dense;
  for (uint64_t id = 0; id <= 1234; ++id) dense.push_back(id);  // 0, 9/10, 99/100, 999/1000
  std::vector<uint64_t> sparse = {
      1, 9, 10, 99, 100, 1000000000000ull, std::numeric_limits<uint64_t>::max(), 42, 7};
  std::vector<uint64_t> single = {5};
  // The edge table and the edge lists are encoded on threads of their own and
  // handed over in chunks of about a megabyte, the lists' put in between the
  // edge table's: the large case makes several chunks per table.
  const Case cases[] = {{"dense", dense},
                        {"sparse", sparse},
                        {"single node", single},
                        {"dense, lists of several chunks", dense, 150000},
                        {"dense, releasing the edges", dense, 150000, true},
                        {"sparse, releasing the edges", sparse, 6000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("w.grph");
    CodeGraph g("w", "/r");
    add_random_edges(g, c.ids, c.edges, 7);
    Model expected = model_of(g);
    {
      Store store = open_ok(path);
      ASSERT_TRUE((c.releasing ? store.write_graph_releasing(g) : store.write_graph(g)).ok());
    }
    EXPECT_EQ(g.edge_count(), c.releasing ? 0u : expected.edges.size());
    RawDb raw(path);
    EXPECT_EQ(raw.entries("edges"), expected.edges);
    EXPECT_EQ(raw.entries("edges_by_source"), expected.by_source);
    EXPECT_EQ(raw.entries("edges_by_target"), expected.by_target);
  }
}

// The index run's write takes the nodes and edges out of the graph and frees
// each part once stored, and may be handed the node tables' key orders sorted
// ahead; every table must still come out exactly as the plain write leaves
// it, on both the counting-sort and the text-sort path. Orders sorted before
// the nodes changed (a merge that renames a node, an added node that may move
// the whole vector) must not be used.
TEST(GraphWriter, ReleasingWriteMatchesThePlainWrite) {
  enum class Orders { kNone, kCurrent, kStaleRename, kStaleAdded };
  const std::pair<Orders, const char*> variants[] = {{Orders::kNone, "no orders"},
                                                     {Orders::kCurrent, "orders sorted ahead"},
                                                     {Orders::kStaleRename, "stale: renamed"},
                                                     {Orders::kStaleAdded, "stale: node added"}};
  for (bool dense : {true, false}) {
    for (const auto& [orders, label] : variants) {
      SCOPED_TRACE(std::string(dense ? "dense ids, " : "sparse ids, ") + label);
      auto build = [&](CodeGraph& g) {
        // Enough nodes that the released ones are handed back to the system.
        fill_synthetic(g, 25000);
        // Two keys of "nodes_by_label" shared by several nodes: the last stays.
        for (const char* file : {"b.py", "a.py", "c.py"}) {
          g.add_node(
              node_named(std::string("proj::") + file + "::main", NodeLabel::kFunction, file));
        }
        if (!dense) {
          Node far = node_named("proj::far.py::far", NodeLabel::kClass, "far.py");
          far.id = 1000000000000ull;
          g.add_node(std::move(far));
          g.add_edge(edge_of(1000000000000ull, 3, EdgeType::kContainsFile));
        }
      };
      auto change = [&](CodeGraph& g) {
        if (orders == Orders::kStaleRename) {
          g.add_node(make_node(NodeLabel::kClass, "renamed", "proj::a.py::main", "a.py", 1, 2));
        } else if (orders == Orders::kStaleAdded) {
          g.add_node(node_named("proj::z.py::main", NodeLabel::kFunction, "z.py"));
        }
      };
      TempDir dir;
      CodeGraph plain("w", "/r"), released("w", "/r");
      build(plain);
      build(released);
      NodeTableOrders sorted;
      if (orders != Orders::kNone) {
        sorted = NodeTableOrders::sort(released);
        EXPECT_TRUE(sorted.current_for(released));
      }
      change(plain);
      change(released);
      EXPECT_EQ(sorted.current_for(released), orders == Orders::kCurrent);
      const size_t nodes = plain.node_count();
      {
        Store store = open_ok(dir.file("plain.grph"));
        ASSERT_TRUE(store.write_graph(plain).ok());
      }
      {
        Store store = open_ok(dir.file("released.grph"));
        ASSERT_TRUE(store.write_graph_releasing(released, &sorted).ok());
      }
      EXPECT_EQ(released.node_count(), 0u);
      EXPECT_EQ(released.edge_count(), 0u);
      RawDb a(dir.file("plain.grph")), b(dir.file("released.grph"));
      for (const TableSpec& t : kTables) {
        SCOPED_TRACE(t.name);
        std::string name(t.name);
        EXPECT_EQ(a.entries(name.c_str()), b.entries(name.c_str()));
      }
      EXPECT_EQ(a.entries("nodes").size(), nodes);
    }
  }
}

// "node_by_id" against a plain model: each id's decimal text maps to the
// qualified name of the last node in graph order with that id. Dense ids (an
// index run's counter) take the writer's trie walk, far-away ids the text
// sort; ids around every decimal boundary and repeated ids cover the walk.
TEST(GraphWriter, NodeByIdMatchesAnInsertionModel) {
  struct Case {
    const char* name;
    std::vector<uint64_t> ids;  // explicit ids, in node order
  };
  std::vector<uint64_t> counter, shuffled, repeated;
  for (uint64_t id = 1; id <= 1234; ++id) counter.push_back(id);
  shuffled = counter;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  shuffled.resize(700);  // gaps too
  repeated = {5, 50, 5, 500, 50};
  const Case cases[] = {{"counter", counter},
                        {"shuffled with gaps", shuffled},
                        {"far-away ids", {1, 10, 1000000000000ull, 2, 9}},
                        {"repeated ids", repeated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeGraph g("w", "/r");
    for (size_t i = 0; i < c.ids.size(); ++i) {
      Node n = node_named("proj::f.py::n" + std::to_string(i), NodeLabel::kFunction, "f.py");
      n.id = c.ids[i];
      g.add_node(std::move(n));
    }
    std::map<std::string, std::string> model;
    for (const Node& n : g.nodes()) model[dec(n.id)] = n.qualified_name;
    TempDir dir;
    {
      Store store = open_ok(dir.file("ids.grph"));
      ASSERT_TRUE(store.write_graph(g).ok());
    }
    EXPECT_EQ(RawDb(dir.file("ids.grph")).entries("node_by_id"),
              Entries(model.begin(), model.end()));
  }
}

TEST(DecimalOrder, WalksMatchSortedText) {
  for (uint64_t max : {0ull, 1ull, 9ull, 10ull, 11ull, 100ull, 1234ull}) {
    std::vector<std::string> plain, colon;
    for (uint64_t id = 0; id <= max; ++id) {
      plain.push_back(dec(id));
      colon.push_back(dec(id) + ":");
    }
    std::sort(plain.begin(), plain.end());
    std::sort(colon.begin(), colon.end());
    std::vector<std::string> walked_plain, walked_colon;
    for_each_id_in_text_order(max, false, [&](uint64_t id) { walked_plain.push_back(dec(id)); });
    for_each_id_in_text_order(max, true,
                              [&](uint64_t id) { walked_colon.push_back(dec(id) + ":"); });
    EXPECT_EQ(walked_plain, plain) << max;
    EXPECT_EQ(walked_colon, colon) << max;
    std::vector<uint32_t> rank = colon_ranks(max);
    for (uint64_t id = 0; id <= max; ++id) EXPECT_EQ(colon[rank[id]], dec(id) + ":");
  }
}

}  // namespace
}  // namespace vexlin
