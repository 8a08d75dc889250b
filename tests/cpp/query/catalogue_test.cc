// Catalogue queries over whole database files: status without creating
// files, directory listing with counts, deletion, and the schema of a graph.
#include "core/query/catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/store/store.h"

namespace vexlin {
namespace {

// Creates a fresh directory from the template for each test and removes it with all its contents
// when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vexlin_catalogue_test_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes a graph with the given node and edge counts through a store. The store goes out of scope
// at return, so later opens of the same path are not refused by its lock.
void write_graph_file(const std::string& path, size_t nodes, size_t edges) {
  CodeGraph g("p", "/r");
  for (size_t i = 0; i < nodes; ++i) {
    // Distinct qualified names "p::f0", "p::f1" and so on give one node per iteration.
    g.add_node(make_node(NodeLabel::kFunction, "f", "p::f" + std::to_string(i), {}, 1, 1));
  }
  for (size_t i = 0; i < edges; ++i) g.add_edge({1, i + 2, EdgeType::kCalls, {}, {}});
  auto store = Store::open(path);
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(store->write_graph(g).ok());
}

TEST(Catalogue, IndexStatusNeverCreatesAFile) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  // A path that does not exist reports as not indexed, with no project name and zero counts.
  IndexStatus none = index_status(path).value();
  EXPECT_FALSE(none.indexed);
  EXPECT_FALSE(none.project_name.has_value());
  EXPECT_EQ(none.node_count, 0u);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A missing parent directory also reports as not indexed rather than as an error.
  EXPECT_FALSE(index_status(dir.file("no/dir/p.grph")).value().indexed);

  { auto s = Store::open(path); }
  // Opening a store leaves a database with no graph in it, which still counts as not indexed.
  EXPECT_FALSE(index_status(path).value().indexed);
  write_graph_file(path, 3, 2);
  IndexStatus full = index_status(path).value();
  EXPECT_TRUE(full.indexed);
  EXPECT_EQ(full.node_count, 3u);
  EXPECT_EQ(full.edge_count, 2u);

  // Held by another handle: the store's lock error.
  auto holder = Store::open(path);
  // The holder opened above is still in scope, so this open fails on the lock.
  auto locked = index_status(path);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().display(), "Store error: Database already open. Cannot acquire lock.");
}

TEST(Catalogue, ListProjectsFiltersByExtensionAndCountsWhatOpens) {
  TempDir dir;
  write_graph_file(dir.file("a.grph"), 4, 3);
  write_graph_file(dir.file("b.GRPH"), 1, 0);
  std::ofstream(dir.file("notes.txt")) << "x";
  // Named only by its extension, with no stem, so it is not listed.
  std::ofstream(dir.file(".grph")) << "x";                   // no extension
  std::ofstream(dir.file("text.grph")) << "not a database";  // listed, zero counts
  std::filesystem::create_directory(dir.file("c.grph"));

  // "b.GRPH" is absent from the expected names, so the extension match is case-sensitive. A
  // directory and a file that does not open are both listed, with zero counts.
  auto listed = list_projects(dir.path());
  ASSERT_TRUE(listed.ok());
  std::set<std::string> names;
  for (const ProjectEntry& p : *listed) {
    names.insert(p.name);
    // The listed path is the directory joined with the name and ".grph".
    EXPECT_EQ(p.db_path, dir.file(p.name + ".grph"));
    if (p.name == "a") {
      EXPECT_EQ(p.node_count, 4u);
      EXPECT_EQ(p.edge_count, 3u);
    } else {
      EXPECT_EQ(p.node_count, 0u) << p.name;
      EXPECT_EQ(p.edge_count, 0u) << p.name;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"a", "c", "text"}));
  // A trailing slash does not double the separator.
  EXPECT_EQ(list_projects(dir.path() + "/").value().size(), 3u);

  // A missing directory gives an empty list, not an error.
  EXPECT_TRUE(list_projects(dir.file("missing")).value().empty());
  auto not_dir = list_projects(dir.file("notes.txt"));
  ASSERT_FALSE(not_dir.ok());
  EXPECT_EQ(not_dir.error().kind(), EngineError::Kind::kMessage);
  // The operating system's message and error number are shown as they are.
  EXPECT_EQ(not_dir.error().display(), "Not a directory (os error 20)");
}

TEST(Catalogue, DeleteProjectRemovesOnceAndReportsOsFailures) {
  TempDir dir;
  write_graph_file(dir.file("a.grph"), 1, 0);
  // Returns true when a file was removed, and false when the path was already absent.
  EXPECT_TRUE(delete_project(dir.file("a.grph")).value());
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.grph")));
  EXPECT_FALSE(delete_project(dir.file("a.grph")).value());

  std::filesystem::create_directory(dir.file("d.grph"));
  auto on_dir = delete_project(dir.file("d.grph"));
  ASSERT_FALSE(on_dir.ok());
  EXPECT_EQ(on_dir.error().display(), "Is a directory (os error 21)");
}

TEST(Catalogue, GraphSchemaListsLabelsAndTypesInByteOrder) {
  TempDir dir;
  const std::string path = dir.file("s.grph");
  // Unlike index_status, this call creates an empty database at a missing path.
  GraphSchema empty = get_graph_schema(path).value();
  EXPECT_TRUE(empty.node_labels.empty());
  EXPECT_TRUE(empty.edge_types.empty());
  EXPECT_EQ(empty.node_count, 0u);
  EXPECT_TRUE(std::filesystem::exists(path));  // created as an empty database

  CodeGraph g("p", "/r");
  // Labels are added from the highest down to 0, so the sorted answer cannot come from insertion
  // order. Two nodes per label give the 24 nodes checked below.
  for (uint32_t l = kNodeLabelCount; l-- > 0;) {
    g.add_node(make_node(static_cast<NodeLabel>(l), "n", "q" + std::to_string(l), {}, 0, 0));
    g.add_node(make_node(static_cast<NodeLabel>(l), "n", "r" + std::to_string(l), {}, 0, 0));
  }
  // Two edges per type, one in each direction, give the 30 edges checked below.
  for (uint32_t t = 0; t < kEdgeTypeCount; ++t) {
    g.add_edge({1, 2, static_cast<EdgeType>(t), {}, {}});
    g.add_edge({2, 1, static_cast<EdgeType>(t), {}, {}});
  }
  {
    auto store = Store::open(path);
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(store->write_graph(g).ok());
  }
  GraphSchema schema = get_graph_schema(path).value();
  EXPECT_EQ(schema.node_labels,
            (std::vector<std::string>{"Class", "Enum", "File", "Folder", "Function", "Interface",
                                      "Method", "Project", "Route", "Struct", "Test", "Variable"}));
  // Byte order puts "CONTAINS_FOLDER" before "CO_CHANGED", because 'N' sorts before '_', and
  // "TESTS" before "TESTS_FILE" as its prefix.
  EXPECT_EQ(schema.edge_types,
            (std::vector<std::string>{"CALLED_BY", "CALLS", "CONFIGURES", "CONTAINS_FILE",
                                      "CONTAINS_FOLDER", "CO_CHANGED", "DATA_FLOWS", "HANDLES",
                                      "IMPORTS", "SIMILAR_TO", "TESTS", "TESTS_FILE", "TYPE_REF",
                                      "USED_BY", "USES"}));
  EXPECT_EQ(schema.node_count, 24u);
  EXPECT_EQ(schema.edge_count, 30u);
}

}  // namespace
}  // namespace vexlin
