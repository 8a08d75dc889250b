// Shared fixtures of the store tests: a private temporary directory and small
// graph builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/graph/code_graph.h"
#include "core/store/store.h"

namespace vexlin::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vexlin_store_test_XXXXXX";
    char* made = ::mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline Node node_named(std::string qualified_name, NodeLabel label = NodeLabel::kFunction,
                       std::optional<std::string> file_path = std::nullopt) {
  // The short name: what follows the last "." or "::".
  size_t cut = qualified_name.find_last_of(".:");
  std::string name = cut == std::string::npos ? qualified_name : qualified_name.substr(cut + 1);
  return make_node(label, name, std::move(qualified_name), std::move(file_path), 1, 2);
}

inline Edge edge_of(uint64_t source, uint64_t target, EdgeType type,
                    std::optional<double> confidence = std::nullopt) {
  return Edge{source, target, type, confidence, {}};
}

inline Store open_ok(const std::string& path) {
  auto store = Store::open(path);
  EXPECT_TRUE(store.ok()) << store.error().payload();
  return std::move(store).value();
}

// A synthetic graph: n nodes spread over files, about 2n CALLS edges.
inline void fill_synthetic(CodeGraph& g, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    std::string file = "src/mod" + std::to_string(i % 97) + ".py";
    Node node = make_node(NodeLabel::kFunction, "fn" + std::to_string(i),
                          "proj::" + file + "::fn" + std::to_string(i), file, 1, 9);
    if (i % 5 == 0) node.properties.set("route_path", "/r/" + std::to_string(i));
    g.add_node(std::move(node));
  }
  for (size_t i = 1; i <= n; ++i) {
    g.add_edge(edge_of(i, (i * 7) % n + 1, EdgeType::kCalls, 0.5));
    g.add_edge(edge_of(i, (i * 13) % n + 1, EdgeType::kSimilarTo));
  }
}

}  // namespace vexlin::testing

#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace vexlin::testing {

// Direct LMDB access to a database file that no Store holds, for checks of
// tables no operation reads and for planting damage.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(mdb_env_create(&env_), 0);
    mdb_env_set_maxdbs(env_, 16);
    EXPECT_EQ(mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0666), 0);
  }
  ~RawDb() { mdb_env_close(env_); }

  // All (stored key, stored value) pairs of a table, in LMDB order.
  std::vector<std::pair<std::string, std::string>> entries(const char* table) {
    std::vector<std::pair<std::string, std::string>> out;
    MDB_txn* txn;
    EXPECT_EQ(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), 0);
    MDB_dbi dbi;
    if (mdb_dbi_open(txn, table, 0, &dbi) == 0) {
      MDB_cursor* c;
      mdb_cursor_open(txn, dbi, &c);
      MDB_val k, v;
      for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
           rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
        out.emplace_back(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                         std::string(static_cast<char*>(v.mv_data), v.mv_size));
      }
      mdb_cursor_close(c);
    } else {
      ADD_FAILURE() << "no table " << table;
    }
    mdb_txn_abort(txn);
    return out;
  }

  // LMDB's own account of a table.
  MDB_stat stat(const char* table) {
    MDB_stat st{};
    MDB_txn* txn;
    EXPECT_EQ(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn), 0);
    MDB_dbi dbi;
    EXPECT_EQ(mdb_dbi_open(txn, table, 0, &dbi), 0);
    EXPECT_EQ(mdb_stat(txn, dbi, &st), 0);
    mdb_txn_abort(txn);
    return st;
  }

  // LMDB's compacting copy, which walks every page of every table.
  int copy_compacted(const std::string& to) {
    return mdb_env_copy2(env_, to.c_str(), MDB_CP_COMPACT);
  }

  // Runs change(txn) in a write transaction and commits it. The store's
  // seal (32 bytes after the last page) is dropped first, so the file is
  // what a program that does not seal would leave.
  void write(const std::function<void(MDB_txn*)>& change) {
    int fd = -1;
    ASSERT_EQ(mdb_env_get_fd(env_, &fd), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    if (st.st_size % 4096 == 32) {
      ASSERT_EQ(ftruncate(fd, st.st_size - 32), 0);
    }
    MDB_txn* txn;
    ASSERT_EQ(mdb_txn_begin(env_, nullptr, 0, &txn), 0);
    change(txn);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
  }

  static void put(MDB_txn* txn, const char* table, std::string key, std::string value,
                  unsigned flags = 0) {
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, table, MDB_CREATE | flags, &dbi), 0);
    MDB_val k{key.size(), key.data()}, v{value.size(), value.data()};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
  }

 private:
  MDB_env* env_ = nullptr;
};

}  // namespace vexlin::testing
