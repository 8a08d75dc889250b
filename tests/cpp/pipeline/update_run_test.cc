#include "core/pipeline/update_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/graph/labels.h"
#include "core/pipeline/index_pipeline.h"
#include "core/pipeline/update_state.h"
#include "core/store/store.h"

namespace vexlin {
namespace {

namespace fs = std::filesystem;

// What a database holds, ids replaced by qualified names: nodes by every
// field but the id, edges by their ends' names, type and confidence.
struct Contents {
  std::map<std::string, uint64_t> ids;  // qualified name -> id
  std::set<std::tuple<std::string, std::string, std::string, uint32_t, uint32_t>> nodes;
  std::set<std::tuple<std::string, std::string, int, double>> edges;
};

Contents read_contents(const std::string& db) {
  Contents c;
  auto store = Store::open(db);
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return c;
  auto nodes = store->all_nodes();
  auto edges = store->all_edges();
  EXPECT_TRUE(nodes.ok() && edges.ok());
  if (!nodes.ok() || !edges.ok()) return c;
  std::map<uint64_t, std::string> names;
  for (const Node& n : *nodes) {
    c.ids[n.qualified_name] = n.id;
    names[n.id] = n.qualified_name;
    c.nodes.insert({n.qualified_name, std::string(label_text(n.label)), n.file_path.value_or(""),
                    n.line_start, n.line_end});
  }
  for (const Edge& e : *edges) {
    c.edges.insert({names[e.source_id], names[e.target_id], static_cast<int>(e.edge_type),
                    e.confidence.value_or(-1)});
  }
  return c;
}

// A small repository whose files call each other by name, so that an edit
// in one file changes which calls resolve in the others.
class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexlin-update-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    repo_ = base_ + "/shop";
    fs::create_directories(repo_ + "/pkg");
    write("app.py", "from pkg.util import helper\n\ndef main():\n    helper()\n    other()\n");
    write("pkg/util.py", "def helper():\n    return 1\n");
    write("web.js", "function route() { helper(); }\n");
    for (int i = 0; i < 40; ++i) {  // enough files for the worker pool to share them out
      write("pkg/m" + std::to_string(i) + ".py",
            "def f" + std::to_string(i) + "():\n    helper()\n");
    }
    db_ = base_ + "/shop.grph";
    rebuilt_ = base_ + "/rebuilt/shop.grph";
    fs::create_directories(base_ + "/rebuilt");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Writes a file with a modification time one second past the last, so
  // every edit changes its stamp.
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(repo_ + "/" + rel) << text;
    struct utimbuf times {
      clock_, clock_
    };
    ::utime((repo_ + "/" + rel).c_str(), &times);
    ++clock_;
  }

  UpdateResult update(const UpdateRequest& request = {}) {
    Result<UpdateResult> r = run_update(repo_, db_, request);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    return r.ok() ? *r : UpdateResult{};
  }

  // The update's graph is the full run's, and every node the previous
  // graph had keeps its id.
  void expect_rebuild_equal(const Contents& before) {
    fs::remove(rebuilt_);
    ASSERT_TRUE(run_index(repo_, rebuilt_, false).ok());
    const Contents updated = read_contents(db_), rebuilt = read_contents(rebuilt_);
    EXPECT_EQ(updated.nodes, rebuilt.nodes);
    EXPECT_EQ(updated.edges, rebuilt.edges);
    for (const auto& [qn, id] : updated.ids) {
      auto it = before.ids.find(qn);
      if (it != before.ids.end()) {
        EXPECT_EQ(id, it->second) << qn;
      }
    }
  }

  std::string base_, repo_, db_, rebuilt_;
  time_t clock_ = 1'700'000'000;
};

TEST_F(UpdateRunTest, EditsGiveTheFullRunsGraphAndKeepIds) {
  UpdateResult first = update();
  EXPECT_EQ(first.mode, "rebuild");
  EXPECT_EQ(first.reason, "no database");

  // Updates write into the database in place: the file stays the same one.
  struct stat first_file;
  ASSERT_EQ(::stat(db_.c_str(), &first_file), 0);
  auto expect_same_file = [&] {
    struct stat now;
    ASSERT_EQ(::stat(db_.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, first_file.st_ino);
  };

  // A definition other files call appears: their calls now resolve to it.
  Contents before = read_contents(db_);
  write("pkg/util.py", "def helper():\n    return 1\n\ndef other():\n    return 2\n");
  UpdateResult walked = update();
  EXPECT_EQ(walked.mode, "update");
  EXPECT_TRUE(walked.walked);
  EXPECT_EQ(walked.files_changed, 1u);
  expect_rebuild_equal(before);
  expect_same_file();

  // The watcher's path: no walk. The callee goes away again.
  before = read_contents(db_);
  write("pkg/util.py", "def helper():\n    return 1\n");
  UpdateRequest given;
  given.changed = std::vector<std::string>{repo_ + "/pkg/util.py"};
  UpdateResult watched = update(given);
  EXPECT_EQ(watched.mode, "update");
  EXPECT_FALSE(watched.walked);
  expect_rebuild_equal(before);

  // A file added and one deleted: found by the walk.
  before = read_contents(db_);
  write("pkg/extra.py", "def other():\n    return 3\n");
  fs::remove(repo_ + "/web.js");
  UpdateResult moved = update();
  EXPECT_EQ(moved.files_added, 1u);
  EXPECT_EQ(moved.files_deleted, 1u);
  expect_rebuild_equal(before);
  expect_same_file();
}

TEST_F(UpdateRunTest, NothingChangedWritesNothing) {
  update();
  struct stat st_before;
  ASSERT_EQ(::stat(db_.c_str(), &st_before), 0);
  UpdateResult again = update();
  EXPECT_EQ(again.mode, "unchanged");
  struct stat st_after;
  ASSERT_EQ(::stat(db_.c_str(), &st_after), 0);
  EXPECT_EQ(st_before.st_ino, st_after.st_ino);
  EXPECT_EQ(st_before.st_mtim.tv_nsec, st_after.st_mtim.tv_nsec);
}

TEST_F(UpdateRunTest, AStateThatDoesNotMatchMeansARebuild) {
  update();
  // A full run after an edit writes another database: the state no longer
  // describes it. (Of an unchanged tree, a full run can write the very
  // bytes the state was made with; the state then still holds.)
  write("pkg/util.py", "def helper():\n    return 5\n\ndef added():\n    pass\n");
  ASSERT_TRUE(run_index(repo_, db_, false).ok());
  UpdateResult after_full = update();
  EXPECT_EQ(after_full.mode, "rebuild");
  EXPECT_EQ(after_full.reason, "database written by another run");

  UpdateRequest fast;
  fast.fast = true;
  EXPECT_EQ(update(fast).reason, "switched to fast mode");

  // One byte of the state changed: never read as another state.
  const std::string state = update_state_path(db_);
  {
    std::fstream f(state, std::ios::in | std::ios::out | std::ios::binary);
    const auto middle = static_cast<std::streamoff>(fs::file_size(state) / 2);
    f.seekg(middle);
    const char byte = static_cast<char>(f.get() ^ 0x01);
    f.seekp(middle);
    f.put(byte);
  }
  EXPECT_EQ(update(fast).reason, "update state damaged");
  EXPECT_EQ(update(fast).mode, "unchanged");
}

TEST_F(UpdateRunTest, GrowthPastTheBoundRebuildsCompact) {
  update();
  // No bound and no floor: any growth over the compact file rebuilds it.
  UpdateRequest tight;
  tight.growth_bound = 0.0;
  tight.growth_floor = 0;
  auto size_and_inode = [&] {
    struct stat st;
    EXPECT_EQ(::stat(db_.c_str(), &st), 0);
    return std::make_pair(st.st_size, st.st_ino);
  };
  const auto compact = size_and_inode();

  // From a compact file the first in-place write is within any bound; it
  // leaves the pages it copied on write behind.
  write("pkg/util.py", "def helper():\n    return 2\n\ndef grown():\n    return 3\n");
  UpdateResult in_place = update(tight);
  EXPECT_EQ(in_place.mode, "update");
  const auto grown = size_and_inode();
  EXPECT_GT(grown.first, compact.first);
  EXPECT_EQ(grown.second, compact.second);

  Contents before = read_contents(db_);
  write("pkg/util.py", "def helper():\n    return 4\n");
  UpdateResult rebuilt = update(tight);
  EXPECT_EQ(rebuilt.mode, "rebuild");
  EXPECT_EQ(rebuilt.reason,
            "the database grew past 0% over its compact size through in-place updates");
  EXPECT_NE(size_and_inode().second, grown.second);  // a new, compact file
  EXPECT_LT(size_and_inode().first, grown.first);
  expect_rebuild_equal(before);

  // The rebuild's state counts from its own compact size.
  write("pkg/util.py", "def helper():\n    return 5\n");
  EXPECT_EQ(update(tight).mode, "update");
}

}  // namespace
}  // namespace vexlin
