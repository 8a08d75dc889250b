// The queries that read whole tables (search, architecture, schema) read them
// in place and stop using records early, yet answer and fail exactly as if
// they had decoded the full lists: a damaged record anywhere fails the call,
// whatever the limit, and the architecture equals the literal algorithm run
// over all_nodes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/query/catalogue.h"
#include "core/query/path_parts.h"
#include "core/query/queries.h"
#include "tests/cpp/store/store_test_support.h"

namespace vexlin {
namespace {

using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

// Builds a node value that the store's decoder rejects with exactly the kBadLabel text, because
// the tests compare the error payload verbatim.
std::string bad_label_value() {
  std::string v(8, '\x01');
  return v + std::string("\x0c\x00\x00\x00", 4);  // label 12
}
// The whole decoder message is compared, so any change in its wording breaks these tests.
constexpr const char* kBadLabel = "invalid value: integer `12`, expected variant index 0 <= i < 12";

// A synthetic graph with one undecodable record planted after every other
// key of `table`.
void write_damaged(const std::string& path, const char* table, const std::string& value) {
  {
    // The store lives in its own block so it is closed before RawDb opens the same file for the
    // raw write.
    Store store = open_ok(path);
    CodeGraph g("proj", "/r");
    testing::fill_synthetic(g, 200);
    ASSERT_TRUE(store.write_graph(g).ok());
  }
  RawDb raw(path);
  // The damaged value is put straight into the named table under "~last", bypassing the store's
  // encoder.
  raw.write([&](MDB_txn* txn) { RawDb::put(txn, table, "~last", value); });
}

// Each params set would let an early-stopping scan finish before reaching the damaged record:
// limit 1, limit 0, a relationship nothing passes, a query nothing matches, and a label with a
// small limit. Every one must still fail with kStoreError and the decoder's message.
TEST(ScanQueries, SearchFailsOnADamagedNodeWhateverTheLimit) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  write_damaged(path, "nodes", bad_label_value());
  SearchParams first_only;
  first_only.limit = 1;
  SearchParams none;
  none.limit = 0;
  SearchParams unknown_type;
  unknown_type.relationship = "calls";  // names no edge type: nothing can pass
  SearchParams no_match;
  no_match.query = "no node has this in its name";
  SearchParams by_label;
  by_label.label = NodeLabel::kFunction;
  by_label.limit = 3;
  for (const SearchParams& params : {first_only, none, unknown_type, no_match, by_label}) {
    Store store = open_ok(path);
    Result<std::vector<Node>> found = search_nodes(store, params);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().kind(), EngineError::Kind::kStoreError);
    EXPECT_EQ(found.error().payload(), kBadLabel);
  }
}

TEST(ScanQueries, WholeTableQueriesFailOnADamagedRecord) {
  std::string bad_edge(16, '\x01');
  bad_edge += std::string("\x0f\x00\x00\x00", 4);  // edge type 15
  const char* kBadEdge = "invalid value: integer `15`, expected variant index 0 <= i < 15";
  struct Case {
    const char* table;
    std::string value;
    const char* message;
  } cases[] = {{"nodes", bad_label_value(), kBadLabel}, {"edges", bad_edge, kBadEdge}};
  // The same damage is planted once in nodes and once in edges; the architecture and schema
  // queries must fail for both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    TempDir dir;
    const std::string path = dir.file("p.grph");
    write_damaged(path, c.table, c.value);
    {
      Store store = open_ok(path);
      Result<Architecture> arch = get_architecture(store, "proj");
      ASSERT_FALSE(arch.ok());
      EXPECT_EQ(arch.error().payload(), c.message);
      Result<std::vector<TraceStep>> fan =
          trace_fan_with_body(store, "fn1", "/nowhere", "both", 1, false);
      // The fan result is asserted only for node damage; with a damaged edge its outcome is left
      // unchecked.
      if (std::string_view(c.table) == "nodes") {
        ASSERT_FALSE(fan.ok());  // name resolution reads every node
        EXPECT_EQ(fan.error().payload(), c.message);
      }
    }
    // get_graph_schema takes the database path rather than a Store, and it is called after the
    // block's store has gone out of scope.
    Result<GraphSchema> schema = get_graph_schema(path);
    ASSERT_FALSE(schema.ok());
    EXPECT_EQ(schema.error().payload(), c.message);
  }
}

// The architecture, computed literally: every node from all_nodes, sets of
// languages and parents, all File paths sorted, deduplicated and cut to 20.
Architecture literal_architecture(Store& store) {
  // Decodes the full node table and serves as the reference that the in-place scan must equal.
  std::vector<Node> nodes = store.all_nodes().value();
  std::set<std::string> languages, packages;
  std::vector<std::string> files;
  for (const Node& node : nodes) {
    if (!node.file_path) continue;
    const std::string& path = *node.file_path;
    // Extensions are compared exactly, so "z/q.JS" and "web/x.jsx" add no language; only py, js,
    // ts and tsx count.
    if (auto ext = path_extension(path)) {
      if (*ext == "py") languages.insert("Python");
      if (*ext == "js") languages.insert("JavaScript");
      if (*ext == "ts" || *ext == "tsx") languages.insert("TypeScript");
    }
    if (node.label == NodeLabel::kFile) files.push_back(path);
    // Only a present, non-empty parent becomes a package.
    if (auto parent = path_parent(path); parent && !parent->empty()) {
      packages.insert(std::string(*parent));
    }
  }
  // The same path can be drawn for several File nodes, hence the deduplication. Sorting before the
  // cut keeps the 20 smallest paths in byte order.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.size() > 20) files.resize(20);
  Architecture a;
  a.project_name = "proj";
  a.languages.assign(languages.begin(), languages.end());
  a.top_files = files;
  a.packages.assign(packages.begin(), packages.end());
  a.summary = std::to_string(nodes.size()) + " nodes, " +
              std::to_string(store.all_edges().value().size()) + " edges";
  return a;
}

TEST(ScanQueries, ArchitectureEqualsTheLiteralAlgorithmOnRandomGraphs) {
  // The paths include awkward forms: a trailing slash, an upper-case extension, absolute paths, a
  // dot segment, a bare extension and non-ASCII bytes.
  const std::string paths[] = {"a.py",      "src/a.py", "src/b.ts", "src/b.tsx", "/r/src/a.py",
                               "web/x.jsx", "web/",     "Z/q.js",   "z/q.JS",    "src/./c.py",
                               ".py",       "deep/er/", "/top.js",  "m.ts",      "src/\xc3\xa9.py"};
  std::mt19937 rng(20261213);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    CodeGraph g("proj", "/r");
    // A draw of -1 gives the node no file path.
    std::uniform_int_distribution<int> pick_path(-1, static_cast<int>(std::size(paths)) - 1);
    std::uniform_int_distribution<int> pick_label(0, 3);
    const int n = 5 + round * 10;
    for (int i = 0; i < n; ++i) {
      const int p = pick_path(rng);
      std::optional<std::string> path;
      if (p >= 0) path = paths[p];
      // About one node in four is a File, so top_files is filled, and in later rounds it exceeds
      // 20 entries.
      const NodeLabel label = pick_label(rng) == 0 ? NodeLabel::kFile : NodeLabel::kFunction;
      g.add_node(make_node(label, "n" + std::to_string(i),
                           "proj::" + std::to_string(rng() % 97) + "::n" + std::to_string(i), path,
                           1, 1));
    }
    // The chain of CALLS edges gives the summary a nonzero edge count to check.
    for (int i = 1; i < n; ++i) g.add_edge(testing::edge_of(i, i + 1, EdgeType::kCalls));
    Store store = open_ok(dir.file("p.grph"));
    ASSERT_TRUE(store.write_graph(g).ok());
    Architecture expected = literal_architecture(store);
    Architecture got = get_architecture(store, "proj").value();
    // project_name is not compared; only the four computed fields are.
    EXPECT_EQ(got.languages, expected.languages);
    EXPECT_EQ(got.top_files, expected.top_files);
    EXPECT_EQ(got.packages, expected.packages);
    EXPECT_EQ(got.summary, expected.summary);
  }
}

}  // namespace
}  // namespace vexlin
