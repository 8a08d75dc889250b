// Store operations: ordering, lookups, absent data, repeated writes, file
// stamps and the tables that only write_graph touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/store/record_codec.h"
#include "core/store/schema.h"
#include "core/store/store.h"
#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::edge_of;
using testing::node_named;
using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

// Keeps the graph's order, so a comparison with a sorted copy shows whether the store itself
// returned the records sorted.
std::vector<std::string> names_of(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.qualified_name);
  return out;
}

// A fresh file answers every lookup with an empty result or an empty optional, never with an
// error, even for ids and projects that were never written.
TEST(StoreOps, NewDatabaseIsEmptyAndAnswersAbsence) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  {
    Store store = open_ok(path);
    EXPECT_EQ(store.path(), path);
    EXPECT_EQ(store.node_count().value(), 0u);
    EXPECT_EQ(store.edge_count().value(), 0u);
    EXPECT_TRUE(store.all_nodes().value().empty());
    EXPECT_TRUE(store.all_edges().value().empty());
    EXPECT_FALSE(store.get_node("p").value().has_value());
    EXPECT_FALSE(store.get_node_by_id(1).value().has_value());
    EXPECT_TRUE(store.get_edges_from(1).value().empty());
    EXPECT_TRUE(store.get_edges_to(1).value().empty());
    EXPECT_FALSE(store.get_file_hash("p", "a.py").value().has_value());
    EXPECT_TRUE(store.list_file_hashes("p").value().empty());
  }
  // The store's block has ended before the raw view opens the file, so only one handle is open on
  // it at a time.
  RawDb raw(path);
  // Opening a store must not seed any rows into the tables listed in kTables.
  for (const TableSpec& t : kTables) EXPECT_TRUE(raw.entries(std::string(t.name).c_str()).empty());
}

// Nodes take ids 1 to 10 in the order they are added, so "b.z" is 1, "a.y" is 2 and "a.x" is 3.
TEST(StoreOps, ScansFollowKeyByteOrderAndListsFollowGraphOrder) {
  TempDir dir;
  Store store = open_ok(dir.file("p.grph"));
  CodeGraph g("p", "/r");
  g.add_node(node_named("b.z"));
  g.add_node(node_named("a.y"));
  g.add_node(node_named("a.x"));
  for (int i = 4; i <= 10; ++i) g.add_node(node_named("n" + std::to_string(i)));
  // Its key "1:2:CALLS" sorts second in the edge scan, which is why all[1] must carry the 0.9
  // confidence.
  g.add_edge(edge_of(1, 2, EdgeType::kCalls, 0.9));
  g.add_edge(edge_of(1, 3, EdgeType::kCalls));
  g.add_edge(edge_of(1, 2, EdgeType::kContainsFile));
  g.add_edge(edge_of(10, 4, EdgeType::kCalls));
  g.add_edge(edge_of(2, 4, EdgeType::kCalls));
  ASSERT_TRUE(store.write_graph(g).ok());

  std::vector<std::string> expected = names_of(g.nodes());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_of(store.all_nodes().value()), expected);
  EXPECT_EQ(expected[0], "a.x");
  EXPECT_EQ(store.node_count().value(), 10u);

  std::vector<Edge> all = store.all_edges().value();
  std::vector<std::string> keys;
  for (const Edge& e : all) {
    keys.push_back(std::to_string(e.source_id) + ":" + std::to_string(e.target_id) + ":" +
                   std::string(edge_type_constant(e.edge_type)));
  }
  // Ids compare as text: ':' sorts after every digit, so "10:" precedes "1:".
  EXPECT_EQ(keys, (std::vector<std::string>{"10:4:CALLS", "1:2:CALLS", "1:2:CONTAINS_FILE",
                                            "1:3:CALLS", "2:4:CALLS"}));
  EXPECT_EQ(store.edge_count().value(), 5u);
  EXPECT_EQ(all[1].confidence, 0.9);

  // Per-node edge lists keep the order in which the graph added its edges, not key order: to 4
  // gives edges[3] (10 to 4) before edges[4] (2 to 4).
  EXPECT_EQ(store.get_edges_from(1).value(),
            (std::vector<Edge>{g.edges()[0], g.edges()[1], g.edges()[2]}));
  EXPECT_EQ(store.get_edges_to(2).value(), (std::vector<Edge>{g.edges()[0], g.edges()[2]}));
  EXPECT_EQ(store.get_edges_to(4).value(), (std::vector<Edge>{g.edges()[3], g.edges()[4]}));

  // "9" sorts after "10" as a key, yet both ids resolve.
  EXPECT_EQ(store.get_node_by_id(9).value()->qualified_name, "n9");
  EXPECT_EQ(store.get_node_by_id(10).value()->qualified_name, "n10");
  // g.nodes()[1] is "a.y", the node added second.
  EXPECT_EQ(store.get_node("a.y").value().value(), g.nodes()[1]);
  // Names are matched byte for byte, so a change of case finds nothing.
  EXPECT_FALSE(store.get_node("A.y").value().has_value());
  EXPECT_FALSE(store.get_node_by_id(11).value().has_value());
  EXPECT_TRUE(store.get_edges_from(3).value().empty());
}

// Writing a second graph only overwrites the keys that graph produces; entries it does not mention
// stay.
TEST(StoreOps, SecondGraphReplacesKeyByKeyAndKeepsTheRest) {
  TempDir dir;
  Store store = open_ok(dir.file("p.grph"));
  CodeGraph first("p", "/r");
  first.add_node(node_named("keep.me"));   // id 1
  first.add_node(node_named("shared.x"));  // id 2
  first.add_edge(edge_of(1, 2, EdgeType::kCalls));
  ASSERT_TRUE(store.write_graph(first).ok());

  // The third argument moves the first id to 100, as the comments on the next lines show.
  CodeGraph second("p", "/r", 100);
  Node moved = node_named("shared.x", NodeLabel::kClass);
  second.add_node(std::move(moved));     // id 100
  second.add_node(node_named("new.y"));  // id 101
  second.add_edge(edge_of(100, 2, EdgeType::kCalls));
  second.add_edge(edge_of(1, 101, EdgeType::kUses));
  ASSERT_TRUE(store.write_graph(second).ok());

  EXPECT_EQ(names_of(store.all_nodes().value()),
            (std::vector<std::string>{"keep.me", "new.y", "shared.x"}));
  EXPECT_EQ(store.get_node("shared.x").value()->label, NodeLabel::kClass);
  // id 2 still names shared.x, whose record now carries id 100.
  EXPECT_EQ(store.get_node_by_id(2).value()->id, 100u);
  // The source list of 1 was replaced whole: its old CALLS edge is no longer listed.
  EXPECT_EQ(store.get_edges_from(1).value(), (std::vector<Edge>{second.edges()[1]}));
  // The edges table keeps the old "1:2:CALLS" next to "100:2:CALLS" and "1:101:USES", 3 in all,
  // while the per-node lists drop it: the list of edges into 2 now holds only the edge from 100.
  EXPECT_EQ(store.edge_count().value(), 3u);
  EXPECT_EQ(store.get_edges_to(2).value().size(), 1u);
}

// The index tables are read raw after the store has closed.
TEST(StoreOps, IndexTablesHoldTheirInvariants) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  CodeGraph g("p", "/r");
  g.add_node(node_named("p::a.py::main", NodeLabel::kFunction, "a.py"));
  g.add_node(node_named("p::b.py::main", NodeLabel::kFunction, "b.py"));
  g.add_node(node_named("p::a.py::helper", NodeLabel::kFunction, "a.py"));
  g.add_node(node_named("p", NodeLabel::kProject));
  {
    Store store = open_ok(path);
    ASSERT_TRUE(store.write_graph(g).ok());
  }
  RawDb raw(path);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // The key joins the label and the node's name and holds one qualified name. Of the two "main"
  // functions, the one in b.py was written later and is the one kept. The project node is listed
  // under its label like any other.
  EXPECT_EQ(raw.entries("nodes_by_label"), (Entries{{"Function::helper", "p::a.py::helper"},
                                                    {"Function::main", "p::b.py::main"},
                                                    {"Project::p", "p"}}));
  // The project node has no file, so only a.py and b.py get entries. Each entry holds its
  // qualified names in graph order.
  auto by_file = raw.entries("nodes_by_file");
  ASSERT_EQ(by_file.size(), 2u);
  EXPECT_EQ(by_file[0].first, "a.py");
  EXPECT_EQ(decode_text_list(by_file[0].second).value(),
            (std::vector<std::string>{"p::a.py::main", "p::a.py::helper"}));
  EXPECT_EQ(decode_text_list(by_file[1].second).value(),
            (std::vector<std::string>{"p::b.py::main"}));
  auto by_id = raw.entries("node_by_id");
  ASSERT_EQ(by_id.size(), 4u);
  // Four nodes give id keys "1" to "4", so the fourth entry in key order is "4", which maps to the
  // project node "p".
  EXPECT_EQ(by_id[3], (std::pair<std::string, std::string>{"4", "p"}));
  // write_graph leaves the projects table untouched.
  EXPECT_TRUE(raw.entries("projects").empty());
}

TEST(StoreOps, FileStampsByProjectAndPath) {
  TempDir dir;
  Store store = open_ok(dir.file("p.grph"));
  // Within one call the later stamp for a repeated path wins, so "src/b.py" ends as {6, 60}. The
  // empty path is stored like any other.
  ASSERT_TRUE(
      store
          .write_file_hashes(
              "proj",
              {{"src/b.py", {5, 50}}, {"src/a.py", {1, 2048}}, {"src/b.py", {6, 60}}, {"", {0, 0}}})
          .ok());
  ASSERT_TRUE(store.write_file_hashes("proj2", {{"src/a.py", {9, 9}}}).ok());
  ASSERT_TRUE(store.write_file_hashes("proj::sub", {{"y.py", {8, 8}}}).ok());
  EXPECT_EQ(store.get_file_hash("proj", "src/a.py").value(), (FileStamp{1, 2048}));
  EXPECT_EQ(store.get_file_hash("proj", "src/b.py").value(), (FileStamp{6, 60}));
  EXPECT_FALSE(store.get_file_hash("proj3", "src/a.py").value().has_value());
  EXPECT_FALSE(store.get_file_hash("proj", "src/c.py").value().has_value());

  // Listing a project scans every key under "project::", in key order. "proj2" falls outside that
  // prefix, but "proj::sub"'s "y.py" falls inside and comes back as "sub::y.py".
  auto listed = store.list_file_hashes("proj").value();
  std::vector<std::string> paths;
  for (const auto& e : listed) paths.push_back(e.rel_path);
  // Project "proj::sub" shares the key prefix "proj::"; keys cannot tell them apart.
  EXPECT_EQ(paths, (std::vector<std::string>{"", "src/a.py", "src/b.py", "sub::y.py"}));
  // The third path in key order is "src/b.py", which keeps the stamp written last.
  EXPECT_EQ(listed[2].stamp, (FileStamp{6, 60}));
  EXPECT_EQ(store.list_file_hashes("proj2").value().size(), 1u);
}

// This test round-trips 5000 generated nodes and the edges built over them.
TEST(StoreOps, SyntheticGraphRoundTrips) {
  TempDir dir;
  Store store = open_ok(dir.file("p.grph"));
  CodeGraph g("proj", "/r");
  testing::fill_synthetic(g, 5000);
  ASSERT_TRUE(store.write_graph(g).ok());
  std::vector<Node> expected = g.nodes();
  std::sort(expected.begin(), expected.end(),
            [](const Node& a, const Node& b) { return a.qualified_name < b.qualified_name; });
  EXPECT_EQ(store.all_nodes().value(), expected);
  EXPECT_EQ(store.edge_count().value(), g.edge_count());

  // The reference lists are filled in graph order, which is the order the store's per-node lists
  // must reproduce.
  std::map<uint64_t, std::vector<Edge>> from, to;
  for (const Edge& e : g.edges()) {
    from[e.source_id].push_back(e);
    to[e.target_id].push_back(e);
  }
  // Every 37th id (1, 38, 75, ...) is sampled to keep the run short. Ids are assumed to count up
  // from 1, hence nodes()[id - 1].
  for (uint64_t id = 1; id <= g.node_count(); id += 37) {
    EXPECT_EQ(store.get_edges_from(id).value(), from[id]) << id;
    EXPECT_EQ(store.get_edges_to(id).value(), to[id]) << id;
    EXPECT_EQ(store.get_node_by_id(id).value().value(), g.nodes()[id - 1]);
  }
}

// Former bug: a lookup by the empty text reached LMDB, which refuses empty
// keys, and failed as "DB corrupted" instead of finding nothing.
TEST(StoreOps, EmptyKeyLookupsFindNothing) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  Store store = open_ok(path);
  CodeGraph g("proj", "/r");
  testing::fill_synthetic(g, 20);
  ASSERT_TRUE(store.write_graph(g).ok());
  // The lookup must succeed with no node, not fail.
  Result<std::optional<Node>> node = store.get_node("");
  ASSERT_TRUE(node.ok()) << node.error().payload();
  EXPECT_FALSE(node->has_value());
  StoreSnapshot snapshot = store.snapshot().value();
  // Snapshot lookups share the rule: empty keys find nothing.
  EXPECT_FALSE(snapshot.get_node("").value().has_value());
  EXPECT_FALSE(snapshot.get_edge("").value().has_value());
}

}  // namespace
}  // namespace vexlin
