// Change detection: stamps compared with the stored ones, files indexed but
// gone reported as deleted, the answer in rel_path order, and stamps read
// through symbolic links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/graph/project_name.h"
#include "core/query/file_stamp.h"
#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::TempDir;
using Changes = std::vector<std::pair<std::string, std::string>>;

void set_mtime(const std::string& path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

Changes changes(const std::string& db, const std::string& repo) {
  Result<std::vector<FileChange>> got = detect_changes(db, repo);
  EXPECT_TRUE(got.ok()) << got.error().display();
  Changes out;
  if (got.ok()) {
    for (const FileChange& c : *got) out.emplace_back(c.path, c.change_type);
  }
  return out;
}

// Stores the current stamps of rel_paths (plus any extra entries) the way
// an index run does.
void store_stamps(const std::string& db, std::string_view project, const TempDir& repo,
                  const std::vector<std::string>& rel_paths,
                  std::vector<FileStampEntry> extra = {}) {
  Result<Store> store = Store::open(db);
  ASSERT_TRUE(store.ok()) << store.error().display();
  std::vector<FileStampEntry> entries = std::move(extra);
  for (const std::string& rel : rel_paths) {
    std::optional<FileStamp> stamp = read_file_stamp(repo.file(rel));
    ASSERT_TRUE(stamp.has_value()) << rel;
    entries.push_back({rel, *stamp});
  }
  ASSERT_TRUE(store->write_file_hashes(project, entries).ok());
}

TEST(FileStamp, TimeSizeAndLinks) {
  TempDir dir;
  dir.write("a.py", "12345");
  set_mtime(dir.file("a.py"), 1700000000);
  ASSERT_EQ(::symlink(dir.file("a.py").c_str(), dir.file("link.py").c_str()), 0);
  dir.write("old.py", "x");
  set_mtime(dir.file("old.py"), -100);  // before the epoch

  EXPECT_EQ(read_file_stamp(dir.file("a.py")), (FileStamp{1700000000, 5}));
  EXPECT_EQ(read_file_stamp(dir.file("link.py")), (FileStamp{1700000000, 5}));
  EXPECT_EQ(read_file_stamp(dir.file("old.py")), (FileStamp{0, 1}));
  EXPECT_EQ(read_file_stamp(dir.file("missing.py")), std::nullopt);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.py").c_str()), 0);
  EXPECT_EQ(read_file_stamp(dir.file("dangling.py")), std::nullopt);
}

class ChangesTest : public ::testing::Test {
 protected:
  ChangesTest() : project_(project_name_from_path(repo_.path())), db_(cache_.file("p.grph")) {
    repo_.write("a.py", "a = 1\n");
    repo_.write("c.py", "c = 1\n");
    repo_.write("src/b.ts", "export const b = 1;\n");
    repo_.write("node_modules/dep/x.js", "x\n");  // pruned by the walk
    repo_.write("README.md", "docs\n");           // not a source file
    for (const char* f : {"a.py", "c.py", "src/b.ts"}) set_mtime(repo_.file(f), 1600000000);
  }

  TempDir repo_;
  TempDir cache_;
  std::string project_;
  std::string db_;
};

TEST_F(ChangesTest, UnchangedRepositoryHasNoChanges) {
  store_stamps(db_, project_, repo_, {"a.py", "c.py", "src/b.ts"});
  EXPECT_EQ(changes(db_, repo_.path()), Changes{});
}

TEST_F(ChangesTest, AddedModifiedAndDeletedInPathOrder) {
  // "b_gone.py" and "zz/old.py" were indexed but are no longer there; they
  // sort among the walked files.
  store_stamps(db_, project_, repo_, {"a.py", "c.py", "src/b.ts"},
               {{"b_gone.py", {1600000000, 3}}, {"zz/old.py", {1, 1}}});
  set_mtime(repo_.file("a.py"), 1600000001);          // touched: same content, new time
  repo_.write("src/b.ts", "export const b = 22;\n");  // new size
  set_mtime(repo_.file("src/b.ts"), 1600000000);
  repo_.write("b.py", "b = 1\n");
  repo_.write("node_modules/dep/y.js", "y\n");
  EXPECT_EQ(changes(db_, repo_.path()), (Changes{{"a.py", "modified"},
                                                 {"b.py", "added"},
                                                 {"b_gone.py", "deleted"},
                                                 {"src/b.ts", "modified"},
                                                 {"zz/old.py", "deleted"}}));
  // Nothing was written: a second run gives the same answer.
  EXPECT_EQ(changes(db_, repo_.path()).size(), 5u);
}

TEST_F(ChangesTest, SameSecondSameSizeIsNotAChange) {
  store_stamps(db_, project_, repo_, {"a.py", "c.py", "src/b.ts"});
  repo_.write("a.py", "a = 2\n");
  set_mtime(repo_.file("a.py"), 1600000000);
  EXPECT_EQ(changes(db_, repo_.path()), Changes{});
}

TEST_F(ChangesTest, StampsBelongToTheProjectName) {
  // Another project's stamps for the same paths count for nothing, and are
  // not reported as deleted either.
  store_stamps(db_, project_ + "x", repo_, {"a.py", "c.py", "src/b.ts"});
  store_stamps(db_, project_.substr(0, project_.size() - 1), repo_, {"a.py"});
  EXPECT_EQ(changes(db_, repo_.path()),
            (Changes{{"a.py", "added"}, {"c.py", "added"}, {"src/b.ts", "added"}}));
}

TEST_F(ChangesTest, MissingDatabaseIsCreatedAndEverythingIsAdded) {
  const std::string fresh = cache_.file("fresh.grph");
  EXPECT_EQ(changes(fresh, repo_.path() + "/"),
            (Changes{{"a.py", "added"}, {"c.py", "added"}, {"src/b.ts", "added"}}));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(ChangesTest, Failures) {
  Result<std::vector<FileChange>> no_repo = detect_changes(db_, repo_.file("missing"));
  ASSERT_FALSE(no_repo.ok());
  EXPECT_EQ(no_repo.error().kind(), EngineError::Kind::kMessage);

  Result<Store> held = Store::open(db_);
  ASSERT_TRUE(held.ok());
  Result<std::vector<FileChange>> locked = detect_changes(db_, repo_.path());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().display(), "Store error: Database already open. Cannot acquire lock.");
}

}  // namespace
}  // namespace vexlin
