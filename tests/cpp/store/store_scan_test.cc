// Full scans that hand out records in place (StoreSnapshot::scan_nodes and
// scan_edges): the same records, order and count as all_nodes / all_edges,
// and the same failure on a damaged value, also when the visitor stopped
// wanting records long before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/record_codec.h"
#include "core/store/store.h"
#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

// A graph of n nodes and about 2n edges written into a new database.
void write_synthetic(const std::string& path, size_t n) {
  Store store = open_ok(path);
  CodeGraph g("proj", "/r");
  testing::fill_synthetic(g, n);
  ASSERT_TRUE(store.write_graph(g).ok());
}

TEST(StoreScan, SameRecordsOrderAndCountAsTheFullLists) {
  TempDir dir;
  write_synthetic(dir.file("p.grph"), 3000);  // several pages per table
  Store store = open_ok(dir.file("p.grph"));
  const std::vector<Node> nodes = store.all_nodes().value();
  const std::vector<Edge> edges = store.all_edges().value();
  StoreSnapshot snapshot = store.snapshot().value();

  std::vector<Node> seen_nodes;
  Result<uint64_t> node_count = snapshot.scan_nodes([&](const NodeView& view) {
    Node node = to_node(view).value();
    EXPECT_EQ(view.name, node.name);
    EXPECT_EQ(view.qualified_name, node.qualified_name);
    EXPECT_EQ(view.file_path, node.file_path);
    seen_nodes.push_back(std::move(node));
    return true;
  });
  ASSERT_TRUE(node_count.ok());
  EXPECT_EQ(*node_count, nodes.size());
  EXPECT_EQ(seen_nodes, nodes);

  std::vector<Edge> seen_edges;
  Result<uint64_t> edge_count = snapshot.scan_edges([&](const EdgeView& view) {
    seen_edges.push_back(to_edge(view).value());
    return true;
  });
  ASSERT_TRUE(edge_count.ok());
  EXPECT_EQ(*edge_count, edges.size());
  EXPECT_EQ(seen_edges, edges);
}

// Without a checked seal a stopped scan still reads (and counts) every record;
// on a file whose seal open() checked it ends where the visitor stopped.
TEST(StoreScan, StoppedVisitorGetsNoMoreAndOnlyAnUncheckedFileIsReadToTheEnd) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "seal removed");
    TempDir dir;
    const std::string path = dir.file("p.grph");
    write_synthetic(path, 500);
    if (!sealed) {
      // Dropping the 32-byte trailer leaves a valid file without a seal.
      std::filesystem::resize_file(path, std::filesystem::file_size(path) - 32);
    }
    Store store = open_ok(path);
    StoreSnapshot snapshot = store.snapshot().value();
    EXPECT_EQ(snapshot.contents_checked(), sealed);
    EXPECT_EQ(snapshot.edge_entries().value(), store.edge_count().value());
    for (size_t wanted : {size_t{0}, size_t{1}, size_t{7}}) {
      const size_t offered = std::max<size_t>(wanted, 1);  // the first record always is
      size_t calls = 0;
      Result<uint64_t> count =
          snapshot.scan_nodes([&](const NodeView&) { return ++calls < wanted; });
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(calls, offered);
      EXPECT_EQ(*count, sealed ? offered : 500u);
      calls = 0;
      count = snapshot.scan_edges([&](const EdgeView&) { return ++calls < wanted; });
      ASSERT_TRUE(count.ok());
      EXPECT_EQ(calls, offered);
      EXPECT_EQ(*count, sealed ? offered : store.edge_count().value());
    }
  }
}

// A damaged value at the end of the table fails a scan whose visitor stopped
// at the first record, with the message the full list fails with.
TEST(StoreScan, DamagedValueAfterTheStopStillFailsTheScan) {
  struct Damage {
    const char* what;
    const char* table;
    bool node;
    std::string value;
    const char* message;
  };
  std::string bad_label;
  append_u64_le(1, &bad_label);
  bad_label += std::string("\x0c\x00\x00\x00", 4);  // label 12
  std::string bad_edge_type;
  append_u64_le(1, &bad_edge_type);
  append_u64_le(2, &bad_edge_type);
  bad_edge_type += std::string("\x0f\x00\x00\x00", 4);  // edge type 15
  const Damage cases[] = {
      {"node label 12", "nodes", true, bad_label,
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"cut node", "nodes", true, std::string(5, '\0'), "io error: unexpected end of file"},
      {"edge type 15", "edges", false, bad_edge_type,
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"cut edge", "edges", false, std::string(20, '\0'), "io error: unexpected end of file"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("p.grph");
    write_synthetic(path, 300);
    {
      RawDb raw(path);
      // "~" sorts after every key the synthetic graph writes.
      raw.write([&](MDB_txn* txn) { RawDb::put(txn, c.table, "~last", c.value); });
    }
    Store store = open_ok(path);
    auto full_list_error = [&]() -> std::string {
      if (c.node) {
        Result<std::vector<Node>> all = store.all_nodes();
        return all.ok() ? "" : all.error().payload();
      }
      Result<std::vector<Edge>> all = store.all_edges();
      return all.ok() ? "" : all.error().payload();
    };
    EXPECT_EQ(full_list_error(), c.message);

    StoreSnapshot snapshot = store.snapshot().value();
    size_t calls = 0;
    Result<uint64_t> scanned = c.node ? snapshot.scan_nodes([&](const NodeView&) {
      ++calls;
      return false;
    })
                                      : snapshot.scan_edges([&](const EdgeView&) {
                                          ++calls;
                                          return false;
                                        });
    EXPECT_EQ(calls, 1u);
    ASSERT_FALSE(scanned.ok());
    EXPECT_EQ(scanned.error().kind(), EngineError::Kind::kStoreError);
    EXPECT_EQ(scanned.error().payload(), c.message);
  }
}

}  // namespace
}  // namespace vexlin
