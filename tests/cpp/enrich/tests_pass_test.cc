/*
 * Checks test-to-tested file linking: in_test_directory, tested_file_name, and link_tests, which
 * adds kTestsFile edges from a test File node to the File it tests. A test file is matched by a
 * derived name, a Go package directory, a JUnit main root, or its own name outside test
 * directories. Pairs are read back as (test, tested) ids.
 */
#include "core/enrich/tests_pass.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "graph_fixture.h"

namespace vexlin {
namespace {

using testing_support::GraphFixture;

// Only a non-final path part equal to one of the listed directory names counts; an empty part from
// "//" is simply another part.
TEST(TestDirectoryRule, WholePathPartsOnly) {
  struct Case {
    const char* path;
    bool expected;
  } cases[] = {
      {"tests/models.py", true},
      {"/srv/repo/test/a.py", true},
      {"web/__tests__/app.js", true},
      {"spec/x.rb", true},
      {"tests", false},         // a single part
      {"src/tests", false},     // the last part never counts
      {"testing/a.py", false},  // whole parts, not prefixes
      {"my_tests/a.py", false},
      {"Tests/a.py", false},  // case-sensitive
      {"", false},
      {"/tests", false},  // parts "" and "tests": only the last is "tests"
      {"tests//a.py", true},
  };
  for (const Case& c : cases) EXPECT_EQ(in_test_directory(c.path), c.expected) << c.path;
}

// Rule 1 strips a leading "test_" from a .py name; rule 2 strips "_test" before .py; rule 3 drops
// a ".test" or ".spec" infix before .ts, .tsx or .js, but not .jsx.
TEST(TestedFileName, RulesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  } cases[] = {
      {"test_parser.py", "parser.py"},
      {"parser_test.py", "parser.py"},
      {"test_x_test.py", "x_test.py"},  // rule 1 wins over rule 2
      {"test_.py", ".py"},              // exactly 8 bytes
      {"test.py", std::nullopt},
      {"test_a.pyc", std::nullopt},
      {"app.test.tsx", "app.tsx"},
      {"util.spec.js", "util.js"},
      {"button.spec.ts", "button.ts"},
      {"a.test.ts", "a.ts"},
      {"test_utils.js", std::nullopt},  // rule 1 needs .py, rule 3 needs .test./.spec.
      {"app.test.jsx", std::nullopt},
      {".test.js", ".js"},
      {"parser.py", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tested_file_name(c.name), c.expected) << c.name;
}

using Pairs = std::set<std::pair<uint64_t, uint64_t>>;

Pairs tests_file_pairs(const GraphFixture& f) {
  Pairs out;
  // Each edge must carry no confidence and no properties; the source is the test file.
  for (const Edge* e : f.edges_of(EdgeType::kTestsFile)) {
    EXPECT_FALSE(e->confidence.has_value());
    EXPECT_TRUE(e->properties.empty());
    out.emplace(e->source_id, e->target_id);
  }
  return out;
}

// A derived name is looked up by file name anywhere in the repository, not just beside the test.
// button.spec.ts derives button.ts, which does not exist. test_utils.js derives nothing, so
// neither file links.
TEST(LinkTests, DerivedNamesAnywhereInTheRepository) {
  GraphFixture f;
  uint64_t parser = f.file("src/lib/parser.py");
  uint64_t test_parser = f.file("test_parser.py");
  uint64_t app = f.file("web/app.tsx");
  uint64_t app_test = f.file("web/ui/app.test.tsx");
  uint64_t button_spec = f.file("web/button.spec.ts");
  f.file("web/button.js");  // the tested name keeps the extension ts
  f.file("test_utils.js");
  f.file("utils.js");
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{test_parser, parser}, {app_test, app}}));
  (void)button_spec;
}

// Go tests link only to the same-named file in their own directory, so neither other/server.go nor
// net/client.go is chosen.
TEST(LinkTests, GoTestsLinkWithinTheirPackageDirectoryOnly) {
  GraphFixture f;
  uint64_t server_test = f.file("net/server_test.go");
  uint64_t server = f.file("net/server.go");
  f.file("other/server.go");  // the same name in another package
  f.file("cmd/client_test.go");
  f.file("net/client.go");  // another directory: not its file
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{server_test, server}}));
}

// A FooTest or FooTests file under src/test/java links to Foo under the matching src/main/java
// path of the same module prefix and package. Test.java on its own yields no class name, so it
// links to nothing.
TEST(LinkTests, JUnitTestsLinkToTheirClassInTheSameModulesMainRoot) {
  GraphFixture f;
  uint64_t store_test = f.file("shop/src/test/java/a/b/StoreTest.java");
  uint64_t store = f.file("shop/src/main/java/a/b/Store.java");
  f.file("other/src/main/java/a/b/Store.java");  // another module
  uint64_t cart_tests = f.file("src/test/java/a/CartTests.java");
  uint64_t cart = f.file("src/main/java/a/Cart.java");
  f.file("src/test/java/a/PriceTest.java");
  f.file("src/main/java/b/Price.java");  // another package
  f.file("src/test/java/Test.java");
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{store_test, store}, {cart_tests, cart}}));
}

TEST(LinkTests, SpecFileFindsItsTypeScriptCounterpart) {
  GraphFixture f;
  uint64_t spec = f.file("button.spec.ts");
  uint64_t button = f.file("button.ts");
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{spec, button}}));
}

// A test-directory file with no derived name links to a same-named file outside test directories.
// Files inside test directories are never targets, and util.py, outside any test directory, is not
// a test file at all.
TEST(LinkTests, TestDirectoryFilesLinkToSameNameOutsideTestDirectories) {
  GraphFixture f;
  uint64_t conftest = f.file("tests/conftest_utils.py");
  f.file("other/tests/conftest_utils.py");  // inside a test directory: no candidate
  uint64_t src = f.file("src/conftest_utils.py");
  f.file("src/a/util.py");
  f.file("src/b/util.py");  // two same-name files outside tests: not linked
  link_tests(f.graph);
  Pairs pairs = tests_file_pairs(f);
  EXPECT_TRUE(pairs.contains({conftest, src}));
  EXPECT_EQ(pairs.size(), 2u);  // both test-directory copies link to src/
  for (const auto& [from, to] : pairs) EXPECT_EQ(to, src);
}

TEST(LinkTests, TestDirectoryOnlyCandidatesGiveNothing) {
  GraphFixture f;
  f.file("tests/models.py");
  f.file("spec/models.py");
  link_tests(f.graph);
  EXPECT_TRUE(tests_file_pairs(f).empty());
}

// The fixture's repository root contains a "tests" part, so every file counts as inside a test
// directory.
TEST(LinkTests, RepositoryPathInsideATestsDirectory) {
  // Every walk path lies under a "tests" part, so matching by own name finds
  // no candidate, while derived names still link.
  GraphFixture f("/srv/tests/shop");
  uint64_t test_models = f.file("test_models.py");
  uint64_t models = f.file("models.py");
  f.file("tests/views.py");
  f.file("views.py");
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{test_models, models}}));
}

// When two File nodes share the derived name, the later one wins.
TEST(LinkTests, NameIndexPrefersTheLaterFileAndFallsBackToPaths) {
  GraphFixture f;
  f.file("a/util.py");
  uint64_t later = f.file("b/util.py");
  uint64_t test = f.file("test_util.py");
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{test, later}}));
}

TEST(LinkTests, FallsBackToLastPathComponentWhenNoNodeHasTheName) {
  // No File node is named x.py, but one's path ends in /x.py.
  GraphFixture f;
  uint64_t test = f.file("test_x.py");
  // The name "renamed" matches nothing, so the lookup falls back to the path's last component.
  uint64_t odd = f.graph.add_node(
      make_node(NodeLabel::kFile, "renamed", "p::odd::__file__", "/repo/odd/x.py", 0, 0));
  link_tests(f.graph);
  EXPECT_EQ(tests_file_pairs(f), (Pairs{{test, odd}}));
}

TEST(LinkTests, FilesWithoutPathsAndUnknownNamesAreSkipped) {
  GraphFixture f;
  // A File node without a path is skipped, as is a name with no test rule. A Function node with a
  // test-like name is not a File, so it is ignored.
  f.graph.add_node(make_node(NodeLabel::kFile, "models.py", "p::x::__file__", std::nullopt, 0, 0));
  f.file("README.md");
  f.graph.add_node(make_node(NodeLabel::kFunction, "test_models.py", "p::f", "tests/x.py", 1, 1));
  link_tests(f.graph);
  EXPECT_TRUE(tests_file_pairs(f).empty());
}

}  // namespace
}  // namespace vexlin
