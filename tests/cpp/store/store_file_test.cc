// The database file: creation, locking, refusal of files that are not (or no
// longer) ours, damage that must give an error instead of a signal, and the
// failure messages of each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/store/byte_reader.h"
#include "core/store/lmdb_env.h"
#include "core/store/record_codec.h"
#include "core/store/schema.h"
#include "core/store/table_io.h"
#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::open_ok;
using testing::RawDb;
using testing::TempDir;

std::string open_error(const std::string& path) {
  auto store = Store::open(path);
  if (store.ok()) return "<opened>";
  EXPECT_EQ(store.error().kind(), EngineError::Kind::kStoreError);
  return store.error().payload();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs body in a child process and returns its exit status (a signal shows
// as a non-exit). body returns the child's exit code.
template <class Body>
int in_child(Body body) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A sealed database of a synthetic graph with `nodes` nodes at path.
void write_synthetic_database(const std::string& path, size_t nodes) {
  Store store = open_ok(path);
  CodeGraph g("proj", "/r");
  testing::fill_synthetic(g, nodes);
  ASSERT_TRUE(store.write_graph(g).ok());
}

TEST(StoreFile, OpenFailuresCarryTheirMessages) {
  TempDir dir;
  const std::string missing_parent = dir.file("no/such/dir/p.grph");
  auto r = Store::open(missing_parent);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Store error: I/O error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

  std::filesystem::create_directory(dir.file("d.grph"));
  EXPECT_EQ(open_error(dir.file("d.grph")), "I/O error: Is a directory (os error 21)");

  // Text, short and long, is refused and left untouched.
  for (std::string text : {std::string("hello, not a database\n"), std::string(20000, 'z')}) {
    write_file(dir.file("t.grph"), text);
    EXPECT_TRUE(open_error(dir.file("t.grph")).starts_with("DB corrupted: "));
    EXPECT_EQ(read_file(dir.file("t.grph")), text);
  }

  // A zero-length file becomes an empty database.
  write_file(dir.file("z.grph"), "");
  {
    Store store = open_ok(dir.file("z.grph"));
    EXPECT_EQ(store.node_count().value(), 0u);
  }
  EXPECT_GT(std::filesystem::file_size(dir.file("z.grph")), 0u);
}

TEST(StoreFile, SymlinkAtTheFileNameIsRefused) {
  TempDir dir;
  const std::string target = dir.file("elsewhere.grph");
  std::filesystem::create_symlink(target, dir.file("p.grph"));
  EXPECT_EQ(open_error(dir.file("p.grph")),
            "I/O error: Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(StoreFile, LockIsExclusiveWithinAndAcrossProcesses) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  const std::string locked = "Database already open. Cannot acquire lock.";
  {
    Store first = open_ok(path);
    EXPECT_EQ(open_error(path), locked);
    EXPECT_EQ(open_error(path), locked);  // a failed attempt does not disturb the holder
    EXPECT_EQ(first.node_count().value(), 0u);
    int status = in_child([&] {
      auto r = Store::open(path);
      return !r.ok() && r.error().payload() == locked ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  { Store again = open_ok(path); }

  // A child holds it; the parent is refused until the child is gone.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    auto r = Store::open(path);
    char c = r.ok() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(open_error(path), locked);
  (void)!write(release[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  { Store after = open_ok(path); }
}

TEST(StoreFile, EveryDescriptorOnTheFileIsCloseOnExec) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  Store store = open_ok(path);
  int on_file = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target != path) continue;
    ++on_file;
    int fd = std::stoi(entry.path().filename());
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
  }
  EXPECT_GE(on_file, 2);  // ours (holding the lock) and LMDB's
}

TEST(StoreFile, FormatVersionAndTableTypesAreChecked) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  auto fresh = [&] {
    std::filesystem::remove(path);
    Store s = open_ok(path);
  };

  fresh();
  {
    RawDb raw(path);
    raw.write([](MDB_txn* txn) {
      std::string v;
      ByteWriter(&v).u32(2);
      RawDb::put(txn, kMetaTable, std::string(kFormatVersionKey), v);
    });
  }
  EXPECT_EQ(open_error(path),
            "Manual upgrade required. Expected file format version 1, but file is version 2");

  fresh();
  {
    RawDb raw(path);
    raw.write([](MDB_txn* txn) {
      std::string v;
      encode_text_list(std::vector<std::string>{"&str", "&str"}, &v);
      RawDb::put(txn, kMetaTable, "table_type:edges", v);
    });
  }
  EXPECT_EQ(open_error(path), "edges is of type Table<&str, &str>");

  // A database whose "nodes" holds several values per key.
  fresh();
  std::string meta_types;
  {
    RawDb raw(path);
    auto meta = raw.entries(kMetaTable);
    std::filesystem::remove(path);
    RawDb rebuilt(path);
    rebuilt.write([&](MDB_txn* txn) {
      for (auto& [k, v] : meta) RawDb::put(txn, kMetaTable, k, v);
      RawDb::put(txn, "nodes", "a", "1", MDB_DUPSORT);
      RawDb::put(txn, "nodes", "a", "2", MDB_DUPSORT);
    });
  }
  EXPECT_EQ(open_error(path), "nodes is a multimap table");

  // Some other program's LMDB file.
  std::filesystem::remove(path);
  {
    RawDb raw(path);
    raw.write([](MDB_txn* txn) { RawDb::put(txn, "other", "k", "v"); });
  }
  EXPECT_EQ(open_error(path), "DB corrupted: not a Vexlin database");
}

TEST(StoreFile, DamagedLongKeyEntryIsAnError) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  { Store s = open_ok(path); }
  {
    RawDb raw(path);
    raw.write(
        [](MDB_txn* txn) { RawDb::put(txn, "nodes", std::string(kLongStoredKeySize, 'k'), "zz"); });
  }
  Store store = open_ok(path);
  auto nodes = store.all_nodes();
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.error().payload(), "DB corrupted: malformed long-key entry");
}

TEST(StoreFile, ValueOverThreeGiBIsRefused) {
  TempDir dir;
  auto db = Database::open(dir.file("p.grph"));
  ASSERT_TRUE(db.ok());
  auto tables = open_tables(*db);
  ASSERT_TRUE(tables.ok());
  // Address space only: the pages are never touched.
  const size_t len = kMaxValueLength + 1;
  void* big = mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(big, MAP_FAILED);
  {
    auto txn = Txn::begin(*db, false);
    ASSERT_TRUE(txn.ok());
    auto writer = TableWriter::open(*txn, (*tables)[kNodesTable]);
    ASSERT_TRUE(writer.ok());
    Status s = writer->put("k", std::string_view(static_cast<const char*>(big), len));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().payload(),
              "The value (length=3221225473) being inserted exceeds the maximum of 3GiB");
    EXPECT_TRUE(writer->put("k", std::string_view(static_cast<const char*>(big), 100)).ok());
  }
  munmap(big, len);
}

// A database cut at any length short of its pages must be refused on open,
// never read past the end of the file (which would raise SIGBUS). The cuts
// run in a child so that a signal fails the test instead of killing it.
TEST(StoreFile, TruncatedDatabaseIsAnErrorNotASignal) {
  TempDir dir;
  const std::string path = dir.file("full.grph");
  write_synthetic_database(path, 3000);
  const std::string full = read_file(path);
  ASSERT_GT(full.size(), 64u * 1024);
  std::vector<size_t> cuts;
  for (size_t page = 0; page < full.size(); page += 4096) {
    for (size_t off : {size_t(0), size_t(1), size_t(4095)}) {
      if (page + off > 0 && page + off < full.size()) cuts.push_back(page + off);
    }
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) cuts.push_back(1 + rng() % (full.size() - 1));

  // Cut right before the seal: LMDB's pages are whole and the file is a
  // complete database without a seal, which opens (checked below).
  const size_t unsealed = full.size() - 32;
  ASSERT_EQ(unsealed % 4096, 0u);
  std::erase(cuts, unsealed);

  const std::string cut_path = dir.file("cut.grph");
  int progress[2];
  ASSERT_EQ(pipe(progress), 0);
  int status = in_child([&] {
    for (size_t len : cuts) {
      write_file(cut_path, std::string_view(full).substr(0, len));
      (void)!write(progress[1], &len, sizeof len);
      auto store = Store::open(cut_path);
      if (store.ok()) return 1;  // opened a truncated file
      if (!store.error().payload().starts_with("DB corrupted: ")) return 2;
    }
    return 0;
  });
  close(progress[1]);
  size_t last = 0, len = 0;
  while (read(progress[0], &len, sizeof len) == sizeof len) last = len;
  close(progress[0]);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " at length "
                                 << last;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "at length " << last;

  for (size_t cut : {unsealed, full.size()}) {
    write_file(cut_path, std::string_view(full).substr(0, cut));
    Store whole = open_ok(cut_path);
    EXPECT_EQ(whole.node_count().value(), 3000u);
  }
}

// The seal: a handle that wrote leaves one; any changed byte under it is
// "DB corrupted" on open; a file without it opens as before; a later write
// renews it; a reading handle leaves the file exactly as it was.
TEST(StoreFile, SealIsVerifiedAndRenewed) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  write_synthetic_database(path, 500);
  const std::string sealed = read_file(path);
  ASSERT_EQ(sealed.size() % 4096, 32u);
  ASSERT_EQ(sealed.substr(sealed.size() - 32, 8), "VXLNSEAL");
  {
    Store reader = open_ok(path);
    EXPECT_EQ(reader.node_count().value(), 500u);
  }
  EXPECT_EQ(read_file(path), sealed);  // reading changed nothing

  for (size_t at : {size_t(100), size_t(4096 + 200), sealed.size() / 2, sealed.size() - 33,
                    sealed.size() - 20}) {
    std::string damaged = sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    write_file(path, damaged);
    auto store = Store::open(path);
    ASSERT_FALSE(store.ok()) << at;
    EXPECT_TRUE(store.error().payload().starts_with("DB corrupted: ")) << at;
  }

  write_file(path, sealed.substr(0, sealed.size() - 32));
  {
    Store store = open_ok(path);
    EXPECT_EQ(store.node_count().value(), 500u);
    ASSERT_TRUE(store.write_file_hashes("proj", {{"a.py", {1, 2}}}).ok());
  }
  const std::string renewed = read_file(path);
  ASSERT_EQ(renewed.size() % 4096, 32u);
  Store again = open_ok(path);
  EXPECT_EQ(again.get_file_hash("proj", "a.py").value(), (FileStamp{1, 2}));
}

// A seal once checked is not hashed again while the file is unchanged; a
// change in place, even one that keeps the size and restores the modification
// time, must still be caught by the next open.
TEST(StoreFile, CheckedSealStillCatchesLaterDamage) {
  TempDir dir;
  const std::string path = dir.file("c.grph");
  write_synthetic_database(path, 300);
  // Only files whose change time has settled are remembered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t reused = Database::reused_environments();
  for (int i = 0; i < 2; ++i) {
    Store reader = open_ok(path);
    EXPECT_EQ(reader.node_count().value(), 300u);
  }
  // The second reader took over the first one's mapped environment.
  EXPECT_EQ(Database::reused_environments(), reused + 1);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string sealed = read_file(path);
  const size_t at = sealed.size() / 2;
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const char flipped = static_cast<char>(sealed[at] ^ 0x40);
    ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at)), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  auto damaged = Store::open(path);
  ASSERT_FALSE(damaged.ok());
  EXPECT_TRUE(damaged.error().payload().starts_with("DB corrupted: "));
}

// An environment kept mapped between handles must never answer for bytes
// that changed: a write through the store, a file renamed over the path, and
// a forked child must each see the file as it is.
TEST(StoreFile, KeptEnvironmentFollowsEveryChange) {
  TempDir dir;
  const std::string path = dir.file("k.grph");
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  write_synthetic_database(path, 300);
  settle();
  const uint64_t reused = Database::reused_environments();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(open_ok(path).node_count().value(), 300u);
  EXPECT_EQ(Database::reused_environments(), reused + 2);

  // A writer takes the kept environment over and changes the file.
  ASSERT_TRUE(open_ok(path).write_file_hashes("proj", {{"a.py", {3, 4}}}).ok());
  EXPECT_EQ(open_ok(path).get_file_hash("proj", "a.py").value(), (FileStamp{3, 4}));
  settle();
  EXPECT_EQ(open_ok(path).get_file_hash("proj", "a.py").value(), (FileStamp{3, 4}));
  EXPECT_EQ(open_ok(path).node_count().value(), 300u);

  // Another file renamed over the path.
  const std::string other = dir.file("other.grph");
  write_synthetic_database(other, 120);
  settle();
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
  EXPECT_EQ(open_ok(path).node_count().value(), 120u);
  settle();
  EXPECT_EQ(open_ok(path).node_count().value(), 120u);  // kept from here on
  EXPECT_FALSE(open_ok(path).get_file_hash("proj", "a.py").value().has_value());

  // A child process does not use what its parent kept.
  const int status = in_child([&] {
    auto store = Store::open(path);
    return store.ok() && store->node_count().ok() && *store->node_count() == 120u ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(open_ok(path).node_count().value(), 120u);
}

}  // namespace
}  // namespace vexlin
