// Writing a graph as a difference into a file that holds an earlier graph
// must leave every table exactly as a write of the new graph into a new file
// does: the same keys, the same values, lists in the same order, entries the
// new graph lacks gone.
#include <functional>
#include <string>
#include <vector>

#include "core/store/schema.h"
#include "store_test_support.h"

namespace vexlin::testing {
namespace {

// A graph with long keys (two sharing their first 480 bytes), repeated
// label keys and lists of several elements.
void base_graph(CodeGraph& g) {
  fill_synthetic(g, 600);
  const std::string deep = "proj::pkg/" + std::string(500, 'd') + ".py::";
  g.add_node(node_named(deep + "alpha", NodeLabel::kFunction, "deep.py"));
  g.add_node(node_named(deep + "beta", NodeLabel::kFunction, "deep.py"));
  for (const char* file : {"b.py", "a.py"}) {
    g.add_node(node_named(std::string("proj::") + file + "::main", NodeLabel::kFunction, file));
  }
}

std::vector<FileStampEntry> base_stamps() {
  std::vector<FileStampEntry> stamps;
  for (int i = 0; i < 50; ++i) stamps.push_back({"src/mod" + std::to_string(i) + ".py", {7, 9}});
  return stamps;
}

struct Case {
  const char* name;
  // Given the base graph, or an empty one when the case says so.
  std::function<void(CodeGraph&)> graph;
  std::function<void(std::vector<FileStampEntry>&)> stamps;
  bool from_scratch = false;
};

TEST(GraphDifference, LeavesTheTablesAFreshWriteLeaves) {
  const std::string deep = "proj::pkg/" + std::string(500, 'd') + ".py::";
  const Case cases[] = {
      {"nothing changed", [](CodeGraph&) {}, [](auto&) {}},
      {"nodes and edges added, lists grow",
       [](CodeGraph& g) {
         uint64_t id =
             g.add_node(node_named("proj::src/new.py::fresh", NodeLabel::kFunction, "src/mod3.py"));
         g.add_edge(edge_of(id, 3, EdgeType::kCalls, 0.9));
         g.add_edge(edge_of(3, id, EdgeType::kCalls, 0.4));
       },
       [](auto& s) {
         s.push_back({"src/new.py", {1, 2}});
       }},
      {"a property and a confidence change",
       [](CodeGraph& g) {
         Node n = node_named("proj::src/mod5.py::fn5", NodeLabel::kFunction, "src/mod5.py");
         n.properties.set("route_path", "/changed");
         g.add_node(std::move(n));
         g.add_edge(edge_of(2, (2 * 7) % 600 + 1, EdgeType::kCalls, 0.99));
       },
       [](auto& s) { s[3].stamp.mtime = 8; }},
      {"another node wins a repeated label key, a long key added",
       [&](CodeGraph& g) {
         g.add_node(node_named("proj::c.py::main", NodeLabel::kFunction, "c.py"));
         g.add_node(node_named(deep + "gamma", NodeLabel::kFunction, "deep.py"));
       },
       [](auto&) {}},
      {"every list, edge and stamp gone but a few",
       [](CodeGraph& g) {
         g.add_node(node_named("proj::only.py::one", NodeLabel::kClass, "only.py"));
         g.add_edge(edge_of(1, 1, EdgeType::kCalls));
       },
       [](auto& s) { s.resize(1); }, /*from_scratch=*/true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CodeGraph before("proj", "/r"), after("proj", "/r");
    base_graph(before);
    if (!c.from_scratch) base_graph(after);
    c.graph(after);
    std::vector<FileStampEntry> stamps = base_stamps();
    c.stamps(stamps);
    {
      Store store = open_ok(dir.file("updated.grph"));
      ASSERT_TRUE(store.write_graph(before).ok());
      // Stamps of another project too: a fresh write would not hold them.
      ASSERT_TRUE(store.write_file_hashes("proj", base_stamps()).ok());
      ASSERT_TRUE(store.write_file_hashes("other", base_stamps()).ok());
    }
    {
      Store store = open_ok(dir.file("fresh.grph"));
      ASSERT_TRUE(store.write_graph(after).ok());
      ASSERT_TRUE(store.write_file_hashes("proj", stamps).ok());
    }
    {
      Store store = open_ok(dir.file("updated.grph"));
      auto difference = store.write_graph_difference(after, "proj", stamps);
      ASSERT_TRUE(difference.ok()) << difference.error().payload();
      // Written again, nothing differs any more.
      auto again = store.write_graph_difference(after, "proj", stamps);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(again->written + again->deleted, 0u);
    }
    RawDb updated(dir.file("updated.grph")), fresh(dir.file("fresh.grph"));
    for (const TableSpec& t : kTables) {
      SCOPED_TRACE(t.name);
      std::string name(t.name);
      EXPECT_EQ(updated.entries(name.c_str()), fresh.entries(name.c_str()));
    }
  }
}

// What a one-node edit writes is a handful of entries, not the graph.
TEST(GraphDifference, WritesOnlyWhatDiffers) {
  TempDir dir;
  CodeGraph before("proj", "/r"), after("proj", "/r");
  base_graph(before);
  base_graph(after);
  after.add_node(node_named("proj::src/mod3.py::added", NodeLabel::kFunction, "src/mod3.py"));
  Store store = open_ok(dir.file("g.grph"));
  ASSERT_TRUE(store.write_graph(before).ok());
  auto difference = store.write_graph_difference(after, "proj", {});
  ASSERT_TRUE(difference.ok());
  // nodes, node_by_id, nodes_by_label, the file's list; no stamps are kept.
  EXPECT_EQ(difference->written, 4u);
  EXPECT_EQ(difference->deleted, 0u);
}

}  // namespace
}  // namespace vexlin::testing
