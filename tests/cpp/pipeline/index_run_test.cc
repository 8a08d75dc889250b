/*
 * Drives the stages of `IndexRun` one at a time over a two-file repository built in a temporary
 * directory. Each test calls the stages in the fixed order the pipeline needs: walk,
 * check_old_database, build_structure, read_and_extract, add_definitions, place_routes,
 * resolve_calls, enrich, then write. The tests check what each stage adds to the in-memory graph,
 * that the stages run one by one match a whole `run()`, that an interrupt stops a stage before it
 * changes the graph, and what the shared progress counters report.
 */
#include "core/pipeline/index_run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/interrupt.h"
#include "core/base/progress.h"
#include "core/store/store.h"

namespace vexlin {
namespace {

namespace fs = std::filesystem;

// A two-file repository: app.py calls a helper in pkg/util.py.
class SmallRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexlin-index-run-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    repo_ = base_ + "/shop";
    fs::create_directories(repo_ + "/pkg");
    // The one call in the repository, from main to helper, is what `resolve_calls` later turns
    // into the single `kCalls` edge.
    std::ofstream(repo_ + "/app.py")
        << "from pkg.util import helper\n\ndef main():\n    helper()\n";
    std::ofstream(repo_ + "/pkg/util.py") << "def helper():\n    return 1\n";
    // The database sits beside the repository, not inside it, so the walk finds exactly the two
    // source files.
    db_ = base_ + "/shop.grph";
  }
  void TearDown() override { fs::remove_all(base_); }

  size_t count_edges(const CodeGraph& graph, EdgeType type) {
    size_t n = 0;
    for (const Edge& e : graph.edges()) n += e.edge_type == type;
    return n;
  }

  std::string base_, repo_, db_;
};

TEST_F(SmallRepo, EachStageLeavesWhatTheNextOneNeeds) {
  IndexRun run(repo_, db_, false);
  ASSERT_TRUE(run.walk().ok());
  ASSERT_EQ(run.files().size(), 2u);
  ASSERT_TRUE(run.check_old_database().ok());

  // Four nodes: the project, the folder pkg and the two files. There is one folder containment
  // edge and two file containment edges, so the project node gets none.
  ASSERT_TRUE(run.build_structure().ok());
  // Project, the folder pkg and two files; a containment edge into each but the project.
  EXPECT_EQ(run.graph().node_count(), 4u);
  // The project name comes from the repository directory "shop"; folders get the "__folder__"
  // segment in their qualified names.
  EXPECT_TRUE(run.graph().find_by_qualified_name("shop::__folder__::pkg").has_value());
  EXPECT_EQ(count_edges(run.graph(), EdgeType::kContainsFolder), 1u);
  EXPECT_EQ(count_edges(run.graph(), EdgeType::kContainsFile), 2u);

  ASSERT_TRUE(run.read_and_extract().ok());
  EXPECT_EQ(run.graph().node_count(), 4u);  // extraction alone adds nothing
  // main and helper are added, and file containment edges rise from 2 to 4, so each definition is
  // attached by a `kContainsFile` edge.
  ASSERT_TRUE(run.add_definitions().ok());
  EXPECT_TRUE(run.graph().find_by_qualified_name("shop::app.py::main").has_value());
  EXPECT_TRUE(run.graph().find_by_qualified_name("shop::pkg/util.py::helper").has_value());
  EXPECT_EQ(count_edges(run.graph(), EdgeType::kContainsFile), 4u);

  ASSERT_TRUE(run.place_routes().ok());
  EXPECT_EQ(count_edges(run.graph(), EdgeType::kCalls), 0u);
  ASSERT_TRUE(run.resolve_calls().ok());
  EXPECT_EQ(count_edges(run.graph(), EdgeType::kCalls), 1u);
  ASSERT_TRUE(run.enrich().ok());
  // The counts are taken before `write`, so the stored database can be compared with the graph
  // that was written.
  const size_t nodes = run.graph().node_count();
  const size_t edges = run.graph().edge_count();
  ASSERT_TRUE(run.write().ok());

  // The stages one by one store what a whole run stores.
  auto stepwise = Store::open(db_);
  ASSERT_TRUE(stepwise.ok());
  auto stored_nodes = stepwise->node_count();
  auto stored_edges = stepwise->edge_count();
  ASSERT_TRUE(stored_nodes.ok() && stored_edges.ok());
  EXPECT_EQ(*stored_nodes, nodes);
  EXPECT_EQ(*stored_edges, edges);
}

TEST_F(SmallRepo, AWholeRunAndTheStagesInTurnGiveTheSameCounts) {
  auto whole = IndexRun(repo_, db_, false).run();
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  EXPECT_EQ(whole->project_name, "shop");
  IndexRun run(repo_, db_, false);
  // Member-function pointers run the same stages in order, without `write`. The counts must equal
  // the whole run's result.
  for (auto stage : {&IndexRun::walk, &IndexRun::check_old_database, &IndexRun::build_structure,
                     &IndexRun::read_and_extract, &IndexRun::add_definitions,
                     &IndexRun::place_routes, &IndexRun::resolve_calls, &IndexRun::enrich}) {
    ASSERT_TRUE((run.*stage)().ok());
  }
  EXPECT_EQ(run.graph().node_count(), whole->node_count);
  EXPECT_EQ(run.graph().edge_count(), whole->edge_count);
}

// A stop asked for before a stage leaves that stage undone.
TEST_F(SmallRepo, AStopBeforeAStageLeavesItUndone) {
  IndexRun run(repo_, db_, false);
  ASSERT_TRUE(run.walk().ok());
  ASSERT_TRUE(run.check_old_database().ok());
  // The poll always answers "stop", so `build_structure` returns the interrupted error and adds no
  // node.
  ScopedInterruptPoll stop([] { return true; });
  Status structure = run.build_structure();
  ASSERT_FALSE(structure.ok());
  EXPECT_EQ(structure.error().display(), EngineError::interrupted().display());
  EXPECT_EQ(run.graph().node_count(), 0u);
}

TEST_F(SmallRepo, ProgressNamesEachStageAndCountsEveryFileRead) {
  IndexRun run(repo_, db_, false);
  ASSERT_TRUE(run.walk().ok());
  EXPECT_STREQ(run_progress().stage.load(), "walk");
  EXPECT_EQ(run_progress().files_total.load(), 2u);
  ASSERT_TRUE(run.check_old_database().ok());
  ASSERT_TRUE(run.build_structure().ok());
  // `files_read` is read before the stage and compared as a difference, because the counter can
  // hold a value from before this stage.
  const uint64_t before = run_progress().files_read.load();
  ASSERT_TRUE(run.read_and_extract().ok());
  EXPECT_STREQ(run_progress().stage.load(), "read and extract");
  EXPECT_EQ(run_progress().files_read.load() - before, 2u);

  // A whole run starts counting afresh.
  IndexRun again(repo_, db_, false);
  ASSERT_TRUE(again.run().ok());
  // A whole run resets the counters, so after it `files_read` is exactly the two files of that
  // run.
  EXPECT_EQ(run_progress().files_read.load(), 2u);
  EXPECT_EQ(run_progress().files_total.load(), 2u);
}

}  // namespace
}  // namespace vexlin
