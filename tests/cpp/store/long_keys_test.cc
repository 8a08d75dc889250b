// Keys longer than LMDB's 511-byte limit: stored, found and scanned in exact
// byte order, mixed with short keys and with long keys that share long
// prefixes (the case where the stored order and the true order differ).
#include "core/store/long_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

// Keys around every boundary of the scheme: shorter than, exactly at, and
// just past kShortKeyMax; long keys sharing 480+ bytes and differing only at
// the end; up to 16 KiB.
std::vector<std::string> tricky_keys() {
  const std::string p480(kShortKeyMax, 'x');
  std::vector<std::string> keys = {
      "a",  "x",        "y",        "xx",        p480.substr(0, 479), p480.substr(0, 479) + "y",
      p480, p480 + "a", p480 + "b", p480 + "ab", p480 + "\x01",       p480 + std::string(16, '\0')};
  const std::string shared(8000, 'm');
  for (char c : std::string("zyxabc")) {
    keys.push_back(p480 + shared + c);
    keys.push_back(p480 + shared + c + std::string(8000, c));
  }
  keys.push_back(std::string(16384, 'q'));
  keys.push_back(std::string(16383, 'q') + "r");
  keys.push_back(std::string(479, 'x') + "z" + std::string(600, 'k'));
  keys.push_back(std::string(481, 'x') + "\xc3\xa9");
  return keys;
}

TEST(LongKeys, NodesOfAnyLengthKeepExactOrder) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  std::vector<std::string> keys = tricky_keys();
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  CodeGraph g("p", "/r");
  for (const std::string& k : keys) {
    g.add_node(make_node(NodeLabel::kClass, k, k, k, 1, 1));  // long name and path too
  }
  {
    Store store = open_ok(path);
    ASSERT_TRUE(store.write_graph(g).ok());
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    auto nodes = store.all_nodes().value();
    std::vector<std::string> scanned;
    for (const Node& n : nodes) scanned.push_back(n.qualified_name);
    EXPECT_EQ(scanned, sorted);
    EXPECT_EQ(store.node_count().value(), keys.size());
    for (size_t i = 0; i < g.node_count(); ++i) {
      const Node& n = g.nodes()[i];
      EXPECT_EQ(store.get_node(n.qualified_name).value(), n) << n.qualified_name.size();
      EXPECT_EQ(store.get_node_by_id(n.id).value(), n);
    }
    // Near misses of stored long keys are absent.
    const std::string p480(kShortKeyMax, 'x');
    for (const std::string& miss : {p480 + "c", p480 + "a" + std::string(1, '\0'),
                                    std::string(16384, 'q') + "q", std::string(16385, 'q')}) {
      EXPECT_FALSE(store.get_node(miss).value().has_value()) << miss.size();
    }
  }
  RawDb raw(path);
  for (const char* table : {"nodes", "nodes_by_label", "nodes_by_file"}) {
    auto entries = raw.entries(table);
    EXPECT_EQ(entries.size(), keys.size()) << table;
    for (const auto& [k, v] : entries) EXPECT_LE(k.size(), kLongStoredKeySize);
  }
}

TEST(LongKeys, RewritesAndStampScansHandleLongKeys) {
  TempDir dir;
  Store store = open_ok(dir.file("p.grph"));
  std::vector<std::string> keys = tricky_keys();
  CodeGraph first("p", "/r");
  for (const std::string& k : keys) first.add_node(make_node(NodeLabel::kClass, "n", k, {}, 1, 1));
  ASSERT_TRUE(store.write_graph(first).ok());
  // Same keys again in another order, through the non-appending path.
  CodeGraph second("p", "/r", 1000);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    second.add_node(make_node(NodeLabel::kEnum, "n", *it, {}, 7, 7));
  }
  ASSERT_TRUE(store.write_graph(second).ok());
  EXPECT_EQ(store.node_count().value(), keys.size());
  const std::vector<Node> rewritten = store.all_nodes().value();
  ASSERT_EQ(rewritten.size(), keys.size());
  for (const Node& n : rewritten) {
    EXPECT_EQ(n.label, NodeLabel::kEnum);
    EXPECT_GE(n.id, 1000u);
  }

  std::vector<FileStampEntry> stamps;
  for (size_t i = 0; i < keys.size(); ++i) stamps.push_back({keys[i], {i, i * 2}});
  ASSERT_TRUE(store.write_file_hashes("proj", stamps).ok());
  ASSERT_TRUE(store.write_file_hashes(std::string(600, 'x'), {{"other", {1, 1}}}).ok());
  auto listed = store.list_file_hashes("proj").value();
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(listed.size(), keys.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].rel_path, sorted[i]);
    size_t original = std::find(keys.begin(), keys.end(), sorted[i]) - keys.begin();
    EXPECT_EQ(listed[i].stamp, (FileStamp{original, original * 2}));
  }
  // A project name longer than the stored prefix still scans exactly.
  auto long_project = store.list_file_hashes(std::string(600, 'x')).value();
  ASSERT_EQ(long_project.size(), 1u);
  EXPECT_EQ(long_project[0].rel_path, "other");
  EXPECT_TRUE(store.list_file_hashes(std::string(599, 'x')).value().empty());
}

}  // namespace
}  // namespace vexlin

namespace vexlin {
namespace {

// More than the initial 256 MiB memory map, written without any estimate of
// its size (file stamps are not pre-sized): the map must grow mid-write and
// the transaction be redone, with nothing lost.
TEST(LongKeys, WriteBeyondTheInitialMapGrowsIt) {
  testing::TempDir dir;
  Store store = testing::open_ok(dir.file("p.grph"));
  std::vector<FileStampEntry> stamps;
  const size_t count = 20000;
  for (size_t i = 0; i < count; ++i) {
    stamps.push_back({std::to_string(i) + std::string(15000, 'p'), {i, i}});
  }
  ASSERT_TRUE(store.write_file_hashes("proj", stamps).ok());
  EXPECT_EQ(store.get_file_hash("proj", stamps[12345].rel_path).value(), (FileStamp{12345, 12345}));
  EXPECT_EQ(store.list_file_hashes("proj").value().size(), count);
}

}  // namespace
}  // namespace vexlin
