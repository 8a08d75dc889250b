// Node search: every filter, its order, the limit, and case-insensitive
// matching with full Unicode lower-casing.
#include <gtest/gtest.h>

#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::add;
using testing::make_edge;
using testing::qualified_names;
using testing::TempDir;

// Qualified names are chosen so that their byte order is easy to read off.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : graph_("p", "/r") {
    auto fn = [&](std::string name, std::string qn, NodeLabel label = NodeLabel::kFunction) {
      return add(graph_, label, std::move(name), "p::" + qn, "a.py", 1, 2);
    };
    // The ids are kept so the edges below can be added: run calls parse_file, and selfish has a
    // SIMILAR_TO self-edge.
    parse_file_ = fn("parse_file", "a.py::parse_file");
    run_ = fn("run", "a.py::Parser.run", NodeLabel::kMethod);
    fn("Parser", "a.py::Parser", NodeLabel::kClass);
    fn("get_user", "b.py::get_user");
    fn("user_get_", "b.py::user_get_");
    fn("main", "c.py::main");
    fn("__main__", "c.py::__main__");
    fn("__init__", "c.py::__init__", NodeLabel::kMethod);
    fn("test_login", "d.py::test_login");
    fn("TestUser", "d.py::TestUser", NodeLabel::kClass);
    fn("Testing", "d.py::Testing");
    fn("test", "d.py::test");
    fn("testing", "d.py::testing");
    fn("main_window", "d.py::main_window");
    fn("mainloop", "d.py::mainloop");
    add(graph_, NodeLabel::kRoute, "/users", "route:GET:/users");
    lonely_ = fn("lonely", "e.py::lonely");
    selfish_ = fn("selfish", "e.py::selfish");
    graph_.add_edge(make_edge(run_, parse_file_, EdgeType::kCalls));
    graph_.add_edge(make_edge(selfish_, selfish_, EdgeType::kSimilarTo));
  }

  std::vector<std::string> search(const SearchParams& params) {
    // The graph is written at search time, so nodes that a test adds before searching are
    // included.
    Store store = testing::store_with(dir_, graph_);
    Result<std::vector<Node>> found = search_nodes(store, params);
    EXPECT_TRUE(found.ok()) << found.error().display();
    return found.ok() ? qualified_names(*found) : std::vector<std::string>{};
  }

  TempDir dir_;
  CodeGraph graph_;
  uint64_t parse_file_ = 0, run_ = 0, lonely_ = 0, selfish_ = 0;
};

TEST_F(SearchTest, Filters) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    SearchParams params;
    V expected;
  };
  // q builds params with only the query set; with takes its own copy of the params and applies one
  // setter to it.
  auto q = [](std::string query) {
    SearchParams p;
    p.query = std::move(query);
    return p;
  };
  auto with = [](SearchParams p, auto setter) {
    setter(p);
    return p;
  };
  // Expected lists are in qualified-name byte order, so "Parser" (capital P) comes before
  // "parse_file".
  const Case cases[] = {
      {"query in capitals matches the name and the qualified name", q("PARSE"),
       V{"p::a.py::Parser", "p::a.py::Parser.run", "p::a.py::parse_file"}},
      {"label selects one label",
       with(q("parse"), [](SearchParams& p) { p.label = NodeLabel::kFunction; }),
       V{"p::a.py::parse_file"}},
      {"pattern searches the plain name",
       with(q(""), [](SearchParams& p) { p.name_pattern = "^get_"; }), V{"p::b.py::get_user"}},
      {"pattern is case-sensitive unless it says otherwise",
       with(q(""), [](SearchParams& p) { p.name_pattern = "(?i)^PARSER$"; }), V{"p::a.py::Parser"}},
      {"pattern is not matched against the qualified name",
       with(q(""), [](SearchParams& p) { p.name_pattern = "Parser"; }), V{"p::a.py::Parser"}},
      {"an invalid pattern is ignored",
       with(q("user"), [](SearchParams& p) { p.name_pattern = "("; }),
       V{"p::b.py::get_user", "p::b.py::user_get_", "p::d.py::TestUser", "route:GET:/users"}},
      {"entry points are dropped",
       with(q(""),
            [](SearchParams& p) {
              // The pattern matches main, __main__, __init__, main_window, mainloop, test_login,
              // TestUser, Testing, test, testing and the route. The case expects only main_window,
              // mainloop, test and testing to survive the exclusion.
              p.exclude_entry_points = true;
              p.name_pattern = "ain|init|est|^/";
            }),
       V{"p::d.py::main_window", "p::d.py::mainloop", "p::d.py::test", "p::d.py::testing"}},
      {"entry points stay by default", with(q(""), [](SearchParams& p) { p.name_pattern = "^__"; }),
       V{"p::c.py::__init__", "p::c.py::__main__"}},
      {"max_degree 0 keeps nodes without edges; a self-edge counts twice",
       with(q("e.py"), [](SearchParams& p) { p.max_degree = 0; }), V{"p::e.py::lonely"}},
      {"max_degree 2 admits the self-edge",
       with(q("e.py"), [](SearchParams& p) { p.max_degree = 2; }),
       V{"p::e.py::lonely", "p::e.py::selfish"}},
      {"relationship keeps callers and callees",
       with(q(""), [](SearchParams& p) { p.relationship = "CALLS"; }),
       V{"p::a.py::Parser.run", "p::a.py::parse_file"}},
      {"relationship is the exact constant form",
       with(q(""), [](SearchParams& p) { p.relationship = "calls"; }), V{}},
      {"relationship naming the name form keeps nothing",
       with(q(""), [](SearchParams& p) { p.relationship = "SimilarTo"; }), V{}},
      {"degree and relationship filters both apply",
       with(q(""),
            [](SearchParams& p) {
              // selfish is the only node with SIMILAR_TO, but its degree of 2 exceeds the cap of
              // 1, so nothing remains.
              p.relationship = "SIMILAR_TO";
              p.max_degree = 1;
            }),
       V{}},
      {"limit is applied after every filter",
       with(q("d.py"),
            [](SearchParams& p) {
              // After the exclusion, d.py leaves main_window, mainloop, test and testing, and the
              // limit keeps the first two.
              p.exclude_entry_points = true;
              p.limit = 2;
            }),
       V{"p::d.py::main_window", "p::d.py::mainloop"}},
      {"limit 0", with(q(""), [](SearchParams& p) { p.limit = 0; }), V{}},
      {"no match", q("nothing-like-this"), V{}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.params), c.expected) << c.what;
}

TEST_F(SearchTest, EmptyQueryListsTheFirstFiftyInQualifiedNameOrder) {
  // Sixty extra nodes are added in descending name order, so insertion order is the reverse of
  // sorted order.
  for (int i = 0; i < 60; ++i) {
    char qn[32];
    // Zero padding makes byte order equal numeric order: f09 sorts before f10.
    std::snprintf(qn, sizeof qn, "p::z.py::f%02d", 59 - i);  // inserted in reverse
    add(graph_, NodeLabel::kFunction, "f", qn);
  }
  // The expected list sorts all nodes, fixture ones included; "p::a.py…" sorts ahead of
  // "p::z.py…", so the first fifty mix both, and the route ("route:…") sorts last.
  std::vector<std::string> all;
  for (const Node& n : graph_.nodes()) all.push_back(n.qualified_name);
  std::sort(all.begin(), all.end());
  all.resize(50);
  EXPECT_EQ(search(SearchParams{}), all);
}

// Expected answers follow Python's str.lower(): İ lower-cases to "i" plus a
// combining dot, a capital sigma at the end of a word to the final form ς,
// ß stays ß, and the dotless ı is its own lower case.
TEST(SearchUnicode, FullLowerCasing) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  for (std::string name : {"İstanbul", "ΟΔΟΣ", "Straße", "STRASSE", "kapı", "KAPI", "Σ"}) {
    add(graph, NodeLabel::kFunction, name, "p::" + name);
  }
  Store store = testing::store_with(dir, graph);
  using V = std::vector<std::string>;
  // The query is lower-cased as well, which is why "İSTANBUL" matches; "kapi" matches KAPI but not
  // kapı, because ı stays dotless.
  const std::pair<std::string, V> cases[] = {
      {"i\u0307stanbul", V{"p::İstanbul"}},
      {"İSTANBUL", V{"p::İstanbul"}},
      {"istanbul", V{}},                           // the combining dot stays between i and s
      {"\u03bf\u03b4\u03bf\u03c2", V{"p::ΟΔΟΣ"}},  // οδος with a final ς
      {"ΟΣ", V{"p::ΟΔΟΣ"}},                        // lower-cased as a word end: ος
      {"Σ", V{"p::Σ"}},                            // a lone sigma is σ, not ς
      {"straße", V{"p::Straße"}},
      {"ss", V{"p::STRASSE"}},  // ß does not lower-case to ss
      {"kapı", V{"p::kapı"}},
      {"kapi", V{"p::KAPI"}},
  };
  for (const auto& [query, expected] : cases) {
    SearchParams params;
    params.query = query;
    Result<std::vector<Node>> found = search_nodes(store, params);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(qualified_names(*found), expected) << query;
  }
}

// The nested quantifier on 10000 letters can make a backtracking matcher run for a very long time.
// The call must return, and only long_two, which ends in letters, matches "$".
TEST(SearchPattern, PathologicalPatternOnAHugeNameReturns) {
  TempDir dir;
  CodeGraph graph("p", "/r");
  add(graph, NodeLabel::kFunction, std::string(10000, 'a') + "!", "p::long_one");
  add(graph, NodeLabel::kFunction, std::string(10000, 'a'), "p::long_two");
  Store store = testing::store_with(dir, graph);
  SearchParams params;
  params.name_pattern = "(a+)+$";
  Result<std::vector<Node>> found = search_nodes(store, params);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(qualified_names(*found), std::vector<std::string>{"p::long_two"});
}

// The store is closed at the end of the block, and the file must then exist on disk even though
// nothing was written.
TEST(SearchStore, MissingDatabaseIsCreatedAndEmpty) {
  TempDir dir;
  {
    Result<Store> store = Store::open(dir.file("fresh.grph"));
    ASSERT_TRUE(store.ok());
    Result<std::vector<Node>> found = search_nodes(*store, SearchParams{});
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->empty());
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("fresh.grph")));
}

}  // namespace
}  // namespace vexlin
