// Bulk loading writes LMDB's pages itself, so LMDB is the judge: a graph
// loaded into a new file must read back exactly as the same graph written
// through a transaction, LMDB must keep writing into the loaded trees
// (splitting our pages, copying them on write) as into its own, and its
// compacting copy, which walks every page, must reproduce the tables.
#include "core/store/bulk_load.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "core/store/schema.h"
#include "core/store/table_io.h"
#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::edge_of;
using testing::fill_synthetic;
using testing::node_named;
using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

// Besides the synthetic nodes and edges: qualified names past the long-key
// limit, forty of them sharing their first 480 bytes (their stored order is
// their hash's, not the graph's); one label and name in several files (the
// later node wins the label index); a value of 100 KB and lists of thousands
// of keys (overflow pages); edges of every kind between them.
void add_extras(CodeGraph& g) {
  const std::string shared(490, 'p');
  for (int i = 0; i < 40; ++i) {
    g.add_node(node_named("proj::long.py::" + shared + std::to_string((i * 7) % 40),
                          NodeLabel::kFunction, "long.py"));
  }
  g.add_node(node_named("proj::long.py::" + std::string(600, 'q'), NodeLabel::kClass, "long.py"));
  for (const char* file : {"b.py", "a.py", "c.py"}) {
    g.add_node(node_named(std::string("proj::") + file + "::main", NodeLabel::kFunction, file));
  }
  Node big = node_named("proj::big.py::big", NodeLabel::kFunction, "big.py");
  big.properties.set("docstring", std::string(100000, 'd'));
  g.add_node(std::move(big));
  for (int i = 0; i < 3000; ++i) {
    g.add_node(
        node_named("proj::crowded.py::f" + std::to_string(i), NodeLabel::kFunction, "crowded.py"));
  }
  const uint64_t count = g.node_count();
  for (uint64_t i = 1; i <= count; i += 3) {
    Edge e = edge_of(i, 1 + (i * 31) % count, EdgeType::kSimilarTo);
    if (i % 1000 == 1) e.properties.set("note", std::string(5000, 'n'));
    g.add_edge(std::move(e));
    g.add_edge(edge_of(1, i, EdgeType::kContainsFile));  // one source with a huge list
  }
}

void expect_same_tables(const std::string& a, const std::string& b) {
  RawDb ra(a), rb(b);
  for (const TableSpec& t : kTables) {
    SCOPED_TRACE(std::string(t.name));
    const std::string name(t.name);
    EXPECT_EQ(ra.entries(name.c_str()), rb.entries(name.c_str()));
    EXPECT_EQ(ra.stat(name.c_str()).ms_entries, rb.stat(name.c_str()).ms_entries);
  }
}

TEST(BulkLoad, StoresWhatATransactionStores) {
  struct Case {
    const char* name;
    size_t nodes;
    bool extras;
  };
  const Case cases[] = {{"empty graph", 0, false},
                        {"one node", 1, false},
                        {"small graph with long keys and large values", 50, true},
                        {"tables several levels deep", 30000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string loaded = dir.file("loaded.grph"), written = dir.file("written.grph");
    CodeGraph g("bulk", "/r");
    fill_synthetic(g, c.nodes);
    if (c.extras) add_extras(g);
    {
      Store store = open_ok(loaded);
      ASSERT_TRUE(store.write_graph(g).ok());
      EXPECT_EQ(store.node_count().value(), g.node_count());
      EXPECT_EQ(store.edge_count().value(), g.edge_count());
    }
    {
      Store store = open_ok(written);
      ASSERT_TRUE(store.write_graph(g, /*bulk_if_new=*/false).ok());
    }
    expect_same_tables(loaded, written);
    if (c.nodes >= 30000) {
      RawDb raw(loaded);
      EXPECT_GE(raw.stat("nodes").ms_depth, 3u);
      EXPECT_GT(raw.stat("nodes_by_file").ms_overflow_pages, 0u);
    }

    // LMDB goes on writing into both files alike: a second, overlapping
    // graph (replacing and adding records all over the trees) and stamps.
    CodeGraph more("bulk", "/r");
    fill_synthetic(more, c.nodes / 2 + 7);
    more.add_edge(edge_of(2, 3, EdgeType::kHandles));
    for (const std::string& path : {loaded, written}) {
      Store store = open_ok(path);
      ASSERT_TRUE(store.write_graph(more).ok());
      ASSERT_TRUE(store.write_file_hashes("bulk", {{"a.py", FileStamp{7, 9}}}).ok());
    }
    expect_same_tables(loaded, written);

    const std::string copy = dir.file("copy.grph");
    {
      RawDb raw(loaded);
      ASSERT_EQ(raw.copy_compacted(copy), 0);
    }
    expect_same_tables(copy, written);
  }
}

struct OpenFile {
  explicit OpenFile(const std::string& path)
      : db(Database::open(path).value()), tables(open_tables(db).value()) {}
  Database db;
  TableHandles tables;
};

TEST(BulkLoad, RepeatedKeysKeepTheLastValue) {
  TempDir dir;
  const std::string path = dir.file("r.grph");
  const std::string big(10000, 'b');
  {
    OpenFile file(path);
    auto bulk = BulkLoad::begin(file.db, file.tables);
    ASSERT_TRUE(bulk.ok() && bulk->has_value());
    TableWriter writer = TableWriter::open(**bulk, file.tables[kNodeByIdTable]);
    ASSERT_TRUE(writer.put("1", big).ok());
    ASSERT_TRUE(writer.put("1", "small").ok());  // overflow value replaced by an inline one
    ASSERT_TRUE(writer.put("2", "x").ok());
    ASSERT_TRUE(writer.put("2", big).ok());
    ASSERT_TRUE((*bulk)->finish().ok());
  }
  RawDb raw(path);
  using Entries = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(raw.entries("node_by_id"), (Entries{{"1", "small"}, {"2", big}}));
  EXPECT_EQ(raw.stat("node_by_id").ms_entries, 2u);
  EXPECT_EQ(raw.stat("node_by_id").ms_overflow_pages, 3u);  // 10,000 bytes and a header
  // The replaced large value left no page behind that nothing refers to.
  EXPECT_EQ(raw.copy_compacted(dir.file("copy.grph")), 0);
}

TEST(BulkLoad, KeysOutOfOrderFailAndLeaveTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("o.grph");
  {
    OpenFile file(path);
    auto bulk = BulkLoad::begin(file.db, file.tables);
    ASSERT_TRUE(bulk.ok() && bulk->has_value());
    TableWriter writer = TableWriter::open(**bulk, file.tables[kNodeByIdTable]);
    for (int i = 0; i < 2000; ++i) {
      ASSERT_TRUE(writer.put("k" + std::to_string(10000 + i), "v").ok());
    }
    Status status = writer.put("a", "v");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().payload(), "bulk load: keys out of order");
    // Abandoned without finish(): the pages written so far belong to nobody.
  }
  Store store = open_ok(path);
  EXPECT_EQ(store.node_count().value(), 0u);
  RawDb raw(path);
  EXPECT_TRUE(raw.entries("node_by_id").empty());
  EXPECT_EQ(raw.copy_compacted(dir.file("copy.grph")), 0);
}

// Caps the size of any file this process writes while it lives; writes
// beyond the cap fail with EFBIG (the signal that would also come is
// ignored). Restored on every exit, a failed assertion included.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &saved_) == 0;
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool ok_ = false;
};

// Pages are written on a thread of their own while the next ones are built;
// a write that fails there must still fail the load, and nothing of it may
// become visible.
TEST(BulkLoad, AFailedPageWriteFailsTheLoadAndLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("w.grph");
  {
    OpenFile file(path);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Room for the first buffer of pages, not for all of them.
    Status outcome;
    FileSizeCap cap(static_cast<rlim_t>(st.st_size) + (6u << 20));
    ASSERT_TRUE(cap.ok());
    auto bulk = BulkLoad::begin(file.db, file.tables);
    ASSERT_TRUE(bulk.ok() && bulk->has_value());
    {
      TableWriter writer = TableWriter::open(**bulk, file.tables[kNodeByIdTable]);
      const std::string value(1000, 'v');
      for (int i = 0; i < 20000 && outcome.ok(); ++i) {
        outcome = writer.put("k" + std::to_string(100000 + i), value);
      }
    }
    if (outcome.ok()) outcome = (*bulk)->finish();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().kind(), EngineError::Kind::kStoreError);
  }
  Store store = open_ok(path);
  EXPECT_EQ(store.node_count().value(), 0u);
  RawDb raw(path);
  EXPECT_TRUE(raw.entries("node_by_id").empty());
  EXPECT_EQ(raw.copy_compacted(dir.file("copy.grph")), 0);
}

TEST(BulkLoad, OnlyANewFileIsLoaded) {
  TempDir dir;
  const std::string path = dir.file("n.grph");
  { OpenFile file(path); }
  OpenFile reopened(path);  // created by an earlier handle
  auto bulk = BulkLoad::begin(reopened.db, reopened.tables);
  ASSERT_TRUE(bulk.ok());
  EXPECT_FALSE(bulk->has_value());
}

// The loader writes LMDB's format itself, so it declines (and the caller
// writes through a transaction) every file that is not exactly the new,
// empty file it was checked against, and every LMDB but the pinned release.
TEST(BulkLoad, DeclinesEveryFileNotExactlyAsExpected) {
  // A u32 written into the body of both meta pages, at `at`.
  auto spoil_meta = [](uint32_t value, size_t at) {
    return [value, at](OpenFile& file, const std::string& path) {
      MDB_stat stat;
      ASSERT_EQ(mdb_env_stat(file.db.env(), &stat), 0);
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      for (size_t page = 0; page < 2; ++page) {
        const off_t offset = static_cast<off_t>(page * stat.ms_psize + 16 + at);
        ASSERT_EQ(::pwrite(fd, &value, 4, offset), 4);
      }
      ::close(fd);
    };
  };
  // One committed write transaction, as another program might have made.
  auto in_txn = [](const std::function<void(MDB_txn*, OpenFile&)>& work) {
    return [work](OpenFile& file, const std::string&) {
      MDB_txn* txn = nullptr;
      ASSERT_TRUE(file.db.prepare_write().ok());
      ASSERT_EQ(mdb_txn_begin(file.db.env(), nullptr, 0, &txn), 0);
      work(txn, file);
      ASSERT_EQ(mdb_txn_commit(txn), 0);
    };
  };
  auto put = [](MDB_txn* txn, MDB_dbi dbi) {
    MDB_val k{1, const_cast<char*>("k")}, v{1, const_cast<char*>("v")};
    ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
  };
  struct Case {
    const char* name;
    std::function<void(OpenFile&, const std::string&)> spoil;
  };
  const Case cases[] = {
      {"another meta version", spoil_meta(2, 4)},
      {"another magic", spoil_meta(0xDEC0EFBE, 0)},
      {"an extra main-table record", in_txn([](MDB_txn* txn, OpenFile&) {
         MDB_dbi extra;
         ASSERT_EQ(mdb_dbi_open(txn, "extra", MDB_CREATE, &extra), 0);
       })},
      {"a non-empty graph table",
       in_txn([&](MDB_txn* txn, OpenFile& file) { put(txn, file.tables[kNodeByIdTable]); })},
      // A record in the format's own table changes no graph table; only the
      // pages its commit freed are left on the free list.
      {"a non-empty free list", in_txn([&](MDB_txn* txn, OpenFile&) {
         MDB_dbi meta;
         ASSERT_EQ(mdb_dbi_open(txn, kMetaTable, 0, &meta), 0);
         put(txn, meta);
       })},
  };
  TempDir dir;
  {
    OpenFile file(dir.file("control.grph"));
    auto bulk = BulkLoad::begin(file.db, file.tables);
    ASSERT_TRUE(bulk.ok() && bulk->has_value());  // an untouched new file is loaded
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".grph");
    OpenFile file(path);
    c.spoil(file, path);
    if (::testing::Test::HasFatalFailure()) return;
    auto bulk = BulkLoad::begin(file.db, file.tables);
    ASSERT_TRUE(bulk.ok()) << bulk.error().display();
    EXPECT_FALSE(bulk->has_value());
  }
}

TEST(BulkLoad, OnlyThePinnedLmdbIsTrusted) {
  int major = 0, minor = 0, patch = 0;
  mdb_version(&major, &minor, &patch);
  EXPECT_TRUE(lmdb_version_verified(major, minor, patch)) << major << "." << minor << "." << patch;
  EXPECT_EQ(MDB_VERSION_PATCH, patch);  // the headers built with are the library run with
  struct Case {
    int major, minor, patch;
    bool trusted;
  };
  const Case cases[] = {{0, 9, 31, true},  {0, 9, 24, false}, {0, 9, 32, false},
                        {0, 9, 30, false}, {1, 0, 0, false},  {0, 10, 31, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(lmdb_version_verified(c.major, c.minor, c.patch), c.trusted)
        << c.major << "." << c.minor << "." << c.patch;
  }
}

}  // namespace
}  // namespace vexlin
