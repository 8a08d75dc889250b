// Snippets: the window arithmetic, path joining, the language, and read
// failures.
#include <gtest/gtest.h>

#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::add;
using testing::TempDir;

// Builds "l1", "l2", ... up to count, each followed by eol including the last, so
// numbered_lines(3) is "l1\nl2\nl3\n" and line n of the file reads simply "ln".
std::string numbered_lines(int count, std::string_view eol = "\n") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "l" + std::to_string(i) + std::string(eol);
  return text;
}

// Writes every repository file and registers every node in the constructor; the store is only
// built on the first snippet() call, so all nodes must be added before that.
class SnippetTest : public ::testing::Test {
 protected:
  // graph_ can take repo_.path() here because members are initialised in declaration order and
  // repo_ is declared before graph_.
  SnippetTest() : graph_("p", repo_.path()) {
    repo_.write("src/hundred.py", numbered_lines(100));
    repo_.write("src/util.ts", numbered_lines(5, "\r\n"));
    repo_.write("Makefile", "all:\n\ttrue");                 // no final line break
    repo_.write("bad.py", "caf\xe9 = 1\nx = '\xff\xfe'\n");  // Latin-1, not UTF-8
    repo_.write("empty.py", "");
    // Registers a node whose name and qualified name are both qn, spanning lines a to b; the label
    // defaults to function.
    auto def = [&](std::string qn, std::string path, uint32_t a, uint32_t b,
                   NodeLabel label = NodeLabel::kFunction) {
      add(graph_, label, qn, qn, std::move(path), a, b);
    };
    def("p::mid", "src/hundred.py", 10, 12);
    def("p::top", "src/hundred.py", 1, 2);
    def("p::tail", "src/hundred.py", 99, 100);
    // These lines lie past the end of the 100-line file.
    def("p::shrunk", "src/hundred.py", 150, 160);
    // The start line comes after the end line.
    def("p::reversed", "src/hundred.py", 50, 20);
    def("p::ts", "src/util.ts", 2, 3);
    def("p::make", "Makefile", 1, 2);
    // Stored under an absolute path, unlike the other nodes, with the range 0..0.
    def("p::file", repo_.file("src/hundred.py"), 0, 0, NodeLabel::kFile);
    def("p::bad", "bad.py", 2, 2);
    def("p::empty", "empty.py", 0, 0, NodeLabel::kFile);
    // gone.py is never written, so reading it fails.
    def("p::gone", "gone.py", 1, 1);
    // A folder node, which has no source text to show.
    add(graph_, NodeLabel::kFolder, "src", "p::__folder__::src");
  }

  // The store is built from graph_ once and then reused, so nodes added to graph_ after the first
  // call go unseen. An empty repo_path stands for the fixture's repository, so an empty path
  // itself cannot be passed through.
  Result<std::optional<Snippet>> snippet(std::string_view qn, uint32_t context,
                                         std::string repo_path = "") {
    if (!store_) store_.emplace(testing::store_with(dir_, graph_));
    return get_snippet(*store_, qn, repo_path.empty() ? repo_.path() : repo_path, context);
  }

  TempDir repo_;
  TempDir dir_;
  CodeGraph graph_;
  std::optional<Store> store_;
};

TEST_F(SnippetTest, Windows) {
  struct Case {
    const char* qn;
    uint32_t context;
    uint32_t line_start, line_end;
    std::string content;
    const char* language;
  };
  // Joins "la" to "lb" with "\n" and no break after the last, the shape of a snippet's content:
  // lines(10, 12) is "l10\nl11\nl12".
  auto lines = [](int a, int b) {
    std::string s;
    for (int i = a; i <= b; ++i) s += (i > a ? "\n" : "") + ("l" + std::to_string(i));
    return s;
  };
  // The window is the node's lines widened by context on each side and clamped to the file: p::mid
  // (10..12) with context 3 gives 7..15, p::top (1..2) gives 1..5, p::tail (99..100) gives
  // 96..100. An empty window has line_end one below line_start: p::reversed (50..20) gives 21..20,
  // p::shrunk gives 101..100 just past the 100 lines, and a File node with context 0 gives 1..0.
  // The language is the file's extension, empty for Makefile.
  const Case cases[] = {
      {"p::mid", 3, 7, 15, lines(7, 15), "py"},
      {"p::mid", 0, 10, 12, lines(10, 12), "py"},
      {"p::top", 3, 1, 5, lines(1, 5), "py"},
      {"p::tail", 3, 96, 100, lines(96, 100), "py"},         // no empty line after the last break
      {"p::mid", 4000000000u, 1, 100, lines(1, 100), "py"},  // no overflow
      {"p::ts", 1, 1, 4, lines(1, 4), "ts"},                 // CRLF lines come without "\r"
      {"p::make", 0, 1, 2, "all:\n\ttrue", ""},
      {"p::file", 3, 1, 3, lines(1, 3), "py"},  // a File node gives the first lines
      {"p::file", 0, 1, 0, "", "py"},
      {"p::empty", 2, 1, 0, "", "py"},
      // The file shrank below the node: an empty window at the end of the file.
      {"p::shrunk", 3, 101, 100, "", "py"},
      {"p::reversed", 0, 21, 20, "", "py"},
  };
  // The first case builds the store; every later case reuses it.
  for (const Case& c : cases) {
    Result<std::optional<Snippet>> got = snippet(c.qn, c.context);
    // ASSERT stops the whole test at the first failing case, so the cases after it go unchecked.
    ASSERT_TRUE(got.ok()) << got.error().display();
    ASSERT_TRUE(got->has_value()) << c.qn;
    const Snippet& s = **got;
    EXPECT_EQ(s.qualified_name, c.qn);
    EXPECT_EQ(s.line_start, c.line_start) << c.qn << " context " << c.context;
    EXPECT_EQ(s.line_end, c.line_end) << c.qn << " context " << c.context;
    EXPECT_EQ(s.content, c.content) << c.qn << " context " << c.context;
    EXPECT_EQ(s.language, c.language) << c.qn;
  }
}

// With and without a trailing "/" on the repository path, the reported path must be the same
// relative one.
TEST_F(SnippetTest, StoredPathAndJoining) {
  for (std::string repo_path : {repo_.path(), repo_.path() + "/"}) {
    Result<std::optional<Snippet>> got = snippet("p::mid", 0, repo_path);
    ASSERT_TRUE(got.ok() && got->has_value());
    EXPECT_EQ((*got)->file_path, "src/hundred.py");  // as stored, not joined
  }
  // Succeeds because the stored absolute path is read as it is; "/elsewhere" plays no part.
  Result<std::optional<Snippet>> file = snippet("p::file", 0, "/elsewhere");
  ASSERT_TRUE(file.ok() && file->has_value());  // an absolute path ignores repo_path
  EXPECT_EQ((*file)->file_path, repo_.file("src/hundred.py"));
}

TEST_F(SnippetTest, NothingAndFailures) {
  // A folder node, a name never registered and the upper-cased form of a real one all come back ok
  // and empty rather than as errors; the lookup is case-sensitive.
  for (const char* qn : {"p::__folder__::src", "p::unknown", "P::MID"}) {
    Result<std::optional<Snippet>> got = snippet(qn, 3);
    ASSERT_TRUE(got.ok()) << qn;
    EXPECT_FALSE(got->has_value()) << qn;
  }
  // A known node whose file is missing is an error, not an empty result.
  Result<std::optional<Snippet>> gone = snippet("p::gone", 3);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().display(), "IO error: No such file or directory (os error 2)");
}

// Former bug: a file that is not UTF-8 failed the snippet. Its bytes are read
// as the index run read them, each invalid one a U+FFFD, lines unchanged.
TEST_F(SnippetTest, InvalidUtf8IsReadLossily) {
  Result<std::optional<Snippet>> bad = snippet("p::bad", 0);
  ASSERT_TRUE(bad.ok() && bad->has_value());
  EXPECT_EQ((*bad)->content, "x = '\xef\xbf\xbd\xef\xbf\xbd'");
  Result<std::optional<Snippet>> both = snippet("p::bad", 1);
  ASSERT_TRUE(both.ok() && both->has_value());
  EXPECT_EQ((*both)->content, "caf\xef\xbf\xbd = 1\nx = '\xef\xbf\xbd\xef\xbf\xbd'");
}

}  // namespace
}  // namespace vexlin
