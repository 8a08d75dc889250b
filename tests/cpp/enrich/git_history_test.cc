/*
 * Tests the pass that turns a commit log into CO_CHANGED edges between File nodes. It first feeds
 * hand-built log text to add_co_change_edges_from_log, then uses real repositories made in
 * temporary directories and read through add_co_change_edges or run_enrichment. Helpers write logs
 * in the layout the parser reads, a "COMMIT" header followed by one path per line. They also
 * reduce the resulting edges to a map keyed by relative paths, so each case compares counts and
 * scores as strings. The repository fixture points HOME and the git identity at test values
 * through environment variables, so commits need no user configuration, and the last test checks
 * the order in which the driver runs its passes.
 */
#include "core/enrich/git_history.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/enrich/driver.h"
#include "graph_fixture.h"

namespace vexlin {
namespace {

using testing_support::GraphFixture;

// (source rel path, target rel path) -> (co_changes, coupling_score)
using CoChanges =
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;

// Recovers the relative path from a qualified name of the form "<project>::<rel>::__file__" by
// cutting the project name plus two colons from the front and "::__file__" from the back; with
// project "p", "p::src/a.py::__file__" gives "src/a.py". It suits only nodes built by
// GraphFixture::file, and the id is looked up without a check.
std::string rel_of(const CodeGraph& g, uint64_t id) {
  const Node& n = g.node_at(*g.find_by_id(id));
  std::string_view qn = n.qualified_name;
  qn.remove_prefix(g.project_name().size() + 2);
  qn.remove_suffix(std::string_view("::__file__").size());
  return std::string(qn);
}

// Collects every CO_CHANGED edge while checking that it has no confidence and exactly the two
// properties read here; a missing property shows up as "?", so the map comparison fails visibly
// instead of dereferencing null.
CoChanges co_changes(const GraphFixture& f) {
  CoChanges out;
  for (const Edge* e : f.edges_of(EdgeType::kCoChanged)) {
    EXPECT_FALSE(e->confidence.has_value());
    EXPECT_EQ(e->properties.size(), 2u);
    const std::string* count = e->properties.get("co_changes");
    const std::string* score = e->properties.get("coupling_score");
    // Keyed by source then target, so each expected map also fixes the direction of the edge.
    out[{rel_of(f.graph, e->source_id), rel_of(f.graph, e->target_id)}] = {count ? *count : "?",
                                                                           score ? *score : "?"};
  }
  return out;
}

// With {{"a.py","b.py"}} this gives "COMMIT\na.py\nb.py\n\n": a header, one path per line, and a
// blank line closing the commit.
std::string log_of(const std::vector<std::vector<std::string>>& commits) {
  std::string out;
  for (const auto& commit : commits) {
    out += "COMMIT\n";
    for (const auto& path : commit) out += path + "\n";
    out += "\n";
  }
  return out;
}

// A list of `times` copies of the same commit.
std::vector<std::vector<std::string>> repeat(std::vector<std::string> commit, int times) {
  return std::vector<std::vector<std::string>>(times, commit);
}

void append(std::vector<std::vector<std::string>>& to,
            const std::vector<std::vector<std::string>>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Each case builds a fresh graph with File nodes for a, b and c only, so other paths have no node.
// The cases show the rules: at least 3 shared commits, a score of shared commits over the commit
// count of the less-changed file, scores below 0.30 dropped, and two decimals in the stored score.
TEST(CoChangeFromLog, CountsAndThresholds) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> commits;
    CoChanges expected;
  };
  std::vector<Case> cases;
  {
    auto c = repeat({"b.py", "a.py"}, 3);
    append(c, {{"a.py"}});
    // b is listed before a, yet the edge runs a to b. a changed 4 times and b 3, so the score is
    // 3/3 = 1.00, not 3/4.
    cases.push_back({"3 of 4 commits: score 1.00", c, {{{"a.py", "b.py"}, {"3", "1.00"}}}});
  }
  // Two shared commits give a perfect ratio but stay under the minimum of three.
  cases.push_back({"2 shared commits are too few", repeat({"a.py", "b.py"}, 2), {}});
  {
    auto c = repeat({"a.py", "b.py"}, 3);
    append(c, repeat({"a.py"}, 7));
    append(c, repeat({"b.py"}, 9));
    // a changed 10 times and b 12: 3/10 = 0.30 lies exactly on the lowest kept score.
    cases.push_back({"3 / 10 = 0.30 is kept", c, {{{"a.py", "b.py"}, {"3", "0.30"}}}});
  }
  {
    auto c = repeat({"a.py", "b.py"}, 3);
    append(c, repeat({"a.py"}, 8));
    append(c, repeat({"b.py"}, 9));
    // One more lone a commit makes 3/11, about 0.27, which falls under the threshold.
    cases.push_back({"3 / 11 = 0.27 is dropped", c, {}});
  }
  {
    auto c = repeat({"a.py", "b.py", "c.py"}, 2);
    append(c, repeat({"a.py", "b.py"}, 1));
    append(c, repeat({"c.py"}, 1));
    // a, b and c each changed 3 times; a-b share all 3 (1.00), while a-c and b-c share only 2 and
    // give nothing.
    cases.push_back({"two decimals", c, {{{"a.py", "b.py"}, {"3", "1.00"}}}});
  }
  {
    auto c = repeat({"a.py", "b.py"}, 2);
    std::vector<std::string> bulk = {"a.py", "b.py"};
    // The 19 extra paths have no File nodes, yet they still count toward the commit's size.
    for (int i = 0; i < 19; ++i) bulk.push_back("x" + std::to_string(i) + ".py");
    c.push_back(bulk);  // 21 paths: ignored entirely
    cases.push_back({"a 21-path commit counts for nothing", c, {}});
  }
  {
    auto c = repeat({"a.py", "b.py"}, 2);
    std::vector<std::string> bulk = {"a.py", "b.py"};
    for (int i = 0; i < 18; ++i) bulk.push_back("x" + std::to_string(i) + ".py");
    c.push_back(bulk);  // 20 paths: counted
    cases.push_back({"a 20-path commit counts", c, {{{"a.py", "b.py"}, {"3", "1.00"}}}});
  }
  {
    auto c = repeat({"a.py", "gone.py"}, 5);
    // Five shared commits, but gone.py has no File node, so there is nothing to link.
    cases.push_back({"paths without File nodes give no edge", c, {}});
  }
  {
    auto c = repeat({"a.py", "b.py"}, 3);
    append(c, repeat({"a.py", "c.py"}, 2));
    append(c, repeat({"c.py"}, 4));
    // a: 5, b: 3, c: 6; a-b 3/3; a-c 2 shared: dropped.
    cases.push_back({"two candidate pairs", c, {{{"a.py", "b.py"}, {"3", "1.00"}}}});
  }
  {
    auto c = repeat({"b.py", "c.py"}, 2);
    append(c, repeat({"b.py", "c.py", "a.py"}, 4));
    append(c, repeat({"a.py"}, 6));
    // a: 10, b: 6, c: 6; a-b and a-c: 4/6 = 0.67; b-c: 6/6.
    cases.push_back({"rounding to two decimals",
                     c,
                     {{{"a.py", "b.py"}, {"4", "0.67"}},
                      {{"a.py", "c.py"}, {"4", "0.67"}},
                      {{"b.py", "c.py"}, {"6", "1.00"}}}});
  }
  for (const Case& c : cases) {
    GraphFixture f;
    for (const char* rel : {"c.py", "b.py", "a.py"}) f.file(rel);  // node order != path order
    // The log goes through the same parser as git output, so these cases exercise the counting
    // without running git.
    add_co_change_edges_from_log(f.graph, log_of(c.commits));
    EXPECT_EQ(co_changes(f), c.expected) << c.what;
  }
}

// Each log that parses as three commits touching both a.py and b.py yields one edge, so the
// expected counts show which lines the parser accepts as headers and paths. A case with 0 either
// leaves fewer than three such commits or rejects the whole log.
TEST(CoChangeFromLog, ParsingRules) {
  struct Case {
    const char* what;
    std::string log;
    size_t edges;
  } cases[] = {
      {"CRLF and blanks around paths",
       "COMMIT\r\n  a.py \r\nb.py\t\r\n\r\nCOMMIT\r\na.py\r\nb.py\r\n"
       "COMMIT\r\n\xe2\x80\x83"
       "a.py\xc2\xa0\r\nb.py",
       1},
      {"no trailing newline, no leading COMMIT",
       "a.py\nb.py\nCOMMIT\na.py\nb.py\nCOMMIT\na.py\nb.py", 1},
      {"empty commits are dropped", "COMMIT\nCOMMIT\n\nCOMMIT\na.py\nb.py\nCOMMIT\na.py\nb.py\n",
       0},
      {"not UTF-8", "COMMIT\na.py\nb.py\nCOMMIT\na.py\nb.py\nCOMMIT\na.py\nb.py\n\xff\n", 0},
      {"headers with commit times, as the log prints them",
       "COMMIT 1700000300\na.py\nb.py\n\nCOMMIT 1700000200\na.py\nb.py\n\nCOMMIT 1700000100\n"
       "a.py\nb.py\n",
       1},
      // Only digits make a time: anything else after the word is a path.
      {"a path that starts like a header",
       "COMMIT\na.py\nCOMMIT 17x\nb.py\nCOMMIT\na.py\nCOMMIT 17x\nb.py\nCOMMIT\na.py\nCOMMIT 17x\n"
       "b.py\n",
       1},
      {"empty", "", 0},
  };
  // Only a.py and b.py exist as File nodes here, so at most one edge can appear.
  for (const Case& c : cases) {
    GraphFixture f;
    f.file("a.py");
    f.file("b.py");
    add_co_change_edges_from_log(f.graph, c.log);
    EXPECT_EQ(f.edges_of(EdgeType::kCoChanged).size(), c.edges) << c.what;
  }
}

TEST(CoChangeFromLog, RelativePathsFromQualifiedNamesOrFilePaths) {
  CodeGraph g("shop", "/srv/shop", 1);
  // Qualified name in the File form: rel path is its middle part.
  uint64_t a = g.add_node(
      make_node(NodeLabel::kFile, "a.py", "shop::src/a.py::__file__", "/elsewhere/a.py", 0, 0));
  // Not in that form: rel path from file_path under the repository path.
  uint64_t b =
      g.add_node(make_node(NodeLabel::kFile, "b.py", "b-file", "/srv/shop/src/b.py", 0, 0));
  // A later node with the same rel path wins.
  g.add_node(make_node(NodeLabel::kFile, "c.py", "shop::src/c.py::__file__", std::nullopt, 0, 0));
  // Shares the rel path src/c.py with the node added just before it; the expected edges name only
  // c2.
  uint64_t c2 =
      g.add_node(make_node(NodeLabel::kFile, "c.py", "c-file", "/srv/shop/src/c.py", 0, 0));
  // Not a File node: never indexed.
  g.add_node(make_node(NodeLabel::kFunction, "d", "shop::src/d.py::__file__", "src/d.py", 1, 1));
  std::string log;
  // Three commits of four paths; src/d.py has only a Function node, so its pairs give no edge.
  for (int i = 0; i < 3; ++i) log += "COMMIT\nsrc/a.py\nsrc/b.py\nsrc/c.py\nsrc/d.py\n";
  add_co_change_edges_from_log(g, log);
  std::set<std::pair<uint64_t, uint64_t>> got;
  for (const Edge& e : g.edges()) got.emplace(e.source_id, e.target_id);
  // Edges run from the lower path to the higher one, src/a < src/b < src/c, whatever ids the nodes
  // got.
  EXPECT_EQ(got, (std::set<std::pair<uint64_t, uint64_t>>{{a, b}, {a, c2}, {b, c2}}));
}

// Only the program, arguments and working directory are checked here.
TEST(GitLogRequest, FixedArgumentsAndCleanEnvironment) {
  ChildProcessRequest r = git_log_request("/some/repo");
  EXPECT_EQ(r.program, "git");
  // The pretty format prints "COMMIT <committer time>" headers, the form the header case in
  // ParsingRules accepts; "--since" and "-n" bound how much history is read.
  EXPECT_EQ(r.args, (std::vector<std::string>{"log", "--name-only", "--pretty=format:COMMIT %ct",
                                              "--since=1 year ago", "-n", "10000"}));
  EXPECT_EQ(r.working_dir, "/some/repo");
}

// ---- Real repositories -----------------------------------------------------

class GitRepoTest : public ::testing::Test {
 protected:
  // mkdtemp creates a fresh directory per test. The fake HOME and GIT_CONFIG_NOSYSTEM keep user
  // and system git configuration out of the runs, and the identity variables let git commit
  // without it.
  void SetUp() override {
    char tmpl[] = "/tmp/vexlin_enrich_git_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    repo_ = root_ + "/repo";
    std::filesystem::create_directories(repo_);
    std::filesystem::create_directories(root_ + "/home");
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ann", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ann@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Ann", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "ann@example.invalid", 1);
    // Turns off commit signing so a commit never waits on a signing tool.
    ASSERT_EQ(sh("git init -q . && git config commit.gpgsign false"), 0);
  }
  // GIT_DIR is unset because one test sets it, and it would otherwise send later tests' git
  // commands to another repository. The error_code form keeps a failed removal from throwing.
  void TearDown() override {
    ::unsetenv("GIT_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs the command inside repo_ with output discarded. It returns std::system's raw status, so
  // only 0 means success.
  int sh(const std::string& command) {
    std::string full = "cd '" + repo_ + "' && " + command + " >/dev/null 2>&1";
    return std::system(full.c_str());
  }

  // One commit changing every listed file; `date` empty means now.
  void commit(const std::vector<std::string>& files, const std::string& date = "") {
    // Each listed file gets a new line carrying the next serial number, so every commit really
    // changes every listed file; with unchanged content git would have nothing to commit and the
    // assertion would fail.
    for (const std::string& f : files) {
      std::filesystem::path p = std::filesystem::path(repo_) / f;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::app) << "change " << ++serial_ << "\n";
    }
    // Setting both author and committer dates places the commit in the past for the "--since"
    // cutoff.
    std::string env =
        date.empty() ? "" : "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "' ";
    ASSERT_EQ(sh("git add -A && " + env + "git commit -q -m c" + std::to_string(serial_)), 0);
  }

  std::string root_;
  std::string repo_;
  int serial_ = 0;
};

// a and b share 3 commits and a has one more (3/3 = 1.00); c and d share only 2 and give no edge.
TEST_F(GitRepoTest, CoChangedFilesGetOneEdgeFromTheLowerPath) {
  for (int i = 0; i < 3; ++i) commit({"src/b.py", "src/a.py"});
  commit({"src/a.py"});
  commit({"c.py", "d.py"});
  commit({"c.py", "d.py"});
  // b's node is added before a's, so the edge's direction comes from the path order, not the node
  // order.
  GraphFixture f(repo_);
  for (const char* rel : {"src/b.py", "src/a.py", "c.py", "d.py"}) f.file(rel);
  ASSERT_TRUE(run_enrichment(f.graph, repo_).ok());
  EXPECT_EQ(co_changes(f), (CoChanges{{{"src/a.py", "src/b.py"}, {"3", "1.00"}}}));
}

// Paths with non-ASCII bytes have to come back from git in a form that equals the File nodes'
// relative paths byte for byte, or no edge would appear.
TEST_F(GitRepoTest, NonAsciiPathsMatchTheirFileNodes) {
  for (int i = 0; i < 3; ++i) commit({"caf\xc3\xa9.py", "na\xc3\xafve/x.py"});
  GraphFixture f(repo_);
  for (const char* rel : {"caf\xc3\xa9.py", "na\xc3\xafve/x.py"}) f.file(rel);
  ASSERT_TRUE(run_enrichment(f.graph, repo_).ok());
  EXPECT_EQ(co_changes(f), (CoChanges{{{"caf\xc3\xa9.py", "na\xc3\xafve/x.py"}, {"3", "1.00"}}}));
}

// x and y plus 19 bulk files make 21 paths, leaving x-y only 2 counted commits. p and q plus 18
// make 20 paths, so p-q reaches 3.
TEST_F(GitRepoTest, BulkCommitsAreIgnoredAtTwentyOnePaths) {
  commit({"x.py", "y.py"});
  commit({"x.py", "y.py"});
  std::vector<std::string> bulk21 = {"x.py", "y.py"};
  for (int i = 0; i < 19; ++i) bulk21.push_back("bulk21/f" + std::to_string(i) + ".py");
  commit(bulk21);
  commit({"p.py", "q.py"});
  commit({"p.py", "q.py"});
  std::vector<std::string> bulk20 = {"p.py", "q.py"};
  for (int i = 0; i < 18; ++i) bulk20.push_back("bulk20/f" + std::to_string(i) + ".py");
  commit(bulk20);
  GraphFixture f(repo_);
  for (const char* rel : {"x.py", "y.py", "p.py", "q.py"}) f.file(rel);
  ASSERT_TRUE(add_co_change_edges(f.graph, repo_).ok());
  EXPECT_EQ(co_changes(f), (CoChanges{{{"p.py", "q.py"}, {"3", "1.00"}}}));
}

// All four commits are dated years back, outside the "--since=1 year ago" window, so the log is
// empty.
TEST_F(GitRepoTest, HistoryOlderThanOneYearGivesNothing) {
  for (int i = 0; i < 4; ++i) {
    commit({"a.py", "b.py"}, "2015-03-0" + std::to_string(i + 1) + "T12:00:00");
  }
  GraphFixture f(repo_);
  f.file("a.py");
  f.file("b.py");
  ASSERT_TRUE(run_enrichment(f.graph, repo_).ok());
  EXPECT_TRUE(co_changes(f).empty());
}

// An inherited GIT_DIR points at an empty repository; the expected edge shows the log is still
// read from repo_.
TEST_F(GitRepoTest, InheritedGitDirDoesNotRedirectTheLog) {
  for (int i = 0; i < 3; ++i) commit({"a.py", "b.py"});
  std::filesystem::create_directories(root_ + "/other");
  ASSERT_EQ(std::system(("git init -q '" + root_ + "/other' >/dev/null 2>&1").c_str()), 0);
  ::setenv("GIT_DIR", (root_ + "/other/.git").c_str(), 1);
  GraphFixture f(repo_);
  f.file("a.py");
  f.file("b.py");
  ASSERT_TRUE(add_co_change_edges(f.graph, repo_).ok());
  EXPECT_EQ(co_changes(f), (CoChanges{{{"a.py", "b.py"}, {"3", "1.00"}}}));
}

// git prints paths from the top of the repository ("sub/a.py"), while the File nodes here carry
// "a.py", so nothing matches.
TEST_F(GitRepoTest, IndexingASubdirectoryMatchesNoFiles) {
  for (int i = 0; i < 3; ++i) commit({"sub/a.py", "sub/b.py"});
  std::string sub = repo_ + "/sub";
  GraphFixture f(sub);
  f.file("a.py");
  f.file("b.py");
  ASSERT_TRUE(add_co_change_edges(f.graph, sub).ok());
  EXPECT_TRUE(co_changes(f).empty());
}

// None of these failures is reported as an error; each leaves the graph without edges.
TEST_F(GitRepoTest, FailuresAddNothingAndSucceed) {
  // A ".git" entry that is not a repository: git exits non-zero.
  std::string fake = root_ + "/fake";
  std::filesystem::create_directories(fake);
  std::ofstream(fake + "/.git") << "gitdir: /nonexistent\n";
  GraphFixture f(fake);
  f.file("a.py");
  EXPECT_TRUE(run_enrichment(f.graph, fake).ok());
  // A directory that does not exist: git cannot even start there.
  EXPECT_TRUE(add_co_change_edges(f.graph, root_ + "/missing").ok());
  // No ".git" at all: the driver does not run the pass.
  std::filesystem::create_directories(root_ + "/plain");
  EXPECT_TRUE(run_enrichment(f.graph, root_ + "/plain").ok());
  // All three calls worked on the same graph, so zero edges covers every one of them.
  EXPECT_EQ(f.graph.edge_count(), 0u);
}

TEST_F(GitRepoTest, DriverSkipsADanglingGitLink) {
  for (int i = 0; i < 3; ++i) commit({"a.py", "b.py"});
  // A checkout whose ".git" is a link to a missing target counts as having no
  // history, even though git run from a parent directory would find one.
  std::string linked = repo_ + "/inner";
  std::filesystem::create_directories(linked);
  std::filesystem::create_symlink(root_ + "/nowhere", linked + "/.git");
  GraphFixture f(linked);
  f.file("a.py");
  f.file("b.py");
  EXPECT_TRUE(run_enrichment(f.graph, linked).ok());
  EXPECT_EQ(f.graph.edge_count(), 0u);
}

}  // namespace
}  // namespace vexlin

namespace vexlin {
namespace {

// The graph is set up so that each pass adds one edge; the order of edges in the graph then shows
// the order in which run_enrichment ran the passes.
TEST_F(GitRepoTest, DriverRunsThePassesInOrder) {
  for (int i = 0; i < 3; ++i) commit({"a.py", "b.py"});
  GraphFixture f(repo_);
  f.file("b.py");
  f.file("a.py");
  f.file("test_a.py");
  f.function("get_x", "views.py");
  f.function("main", "a.py");
  f.function("main", "b.py");
  ASSERT_TRUE(run_enrichment(f.graph, repo_).ok());
  std::vector<EdgeType> types;
  for (const Edge& e : f.graph.edges()) types.push_back(e.edge_type);
  EXPECT_EQ(types, (std::vector<EdgeType>{EdgeType::kTestsFile, EdgeType::kHandles,
                                          EdgeType::kSimilarTo, EdgeType::kCoChanged}));
}

}  // namespace
}  // namespace vexlin
