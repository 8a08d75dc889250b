// Path joining, line splitting, whole-file reads and path components: the
// pieces every source-reading query is built from.
#include "core/query/source_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/query/path_parts.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::TempDir;

TEST(JoinRepoPath, Cases) {
  struct Case {
    std::string_view repo, file, joined;
  };
  const Case cases[] = {
      {"/r", "src/a.py", "/r/src/a.py"}, {"/r/", "src/a.py", "/r/src/a.py"},
      {"", "src/a.py", "src/a.py"},      {"rel", "a.py", "rel/a.py"},
      {"/r", "/abs/a.py", "/abs/a.py"},  // File nodes store the walk path
      {"", "/abs/a.py", "/abs/a.py"},    {"/", "a.py", "/a.py"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(join_repo_path(c.repo, c.file), c.joined) << c.repo << " + " << c.file;
  }
}

TEST(SplitSourceLines, Cases) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone "\r" is not a line end
      {"a\r", {"a\r"}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_source_lines(c.text), c.lines) << "text: " << ::testing::PrintToString(c.text);
  }
}

TEST(ReadUtf8File, ReadsWholeFilesAndReportsFailures) {
  TempDir dir;
  std::string big(200 * 1024, 'x');  // larger than one read buffer
  dir.write("big.py", big);
  dir.write("bad.py", "ok\n\xff\xfe\n");
  dir.write("empty.py", "");
  ::mkdir(dir.file("sub").c_str(), 0700);
  // A FIFO with no writer: opening it for reading without O_NONBLOCK, or
  // reading it, would wait forever.
  ASSERT_EQ(::mkfifo(dir.file("pipe.py").c_str(), 0600), 0);

  Result<std::string> read = read_utf8_file(dir.file("big.py"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, big);
  Result<std::string> empty = read_utf8_file(dir.file("empty.py"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  // Former bug: undecodable bytes failed the read; each is a U+FFFD now.
  Result<std::string> bad = read_utf8_file(dir.file("bad.py"));
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(*bad, "ok\n\xef\xbf\xbd\xef\xbf\xbd\n");

  struct Failure {
    std::string path;
    std::string display;
  };
  const Failure failures[] = {
      {dir.file("missing.py"), "IO error: No such file or directory (os error 2)"},
      {dir.file("sub"), "IO error: Is a directory (os error 21)"},
      {dir.file("pipe.py"), "IO error: not a regular file"},
      {"/dev/null", "IO error: not a regular file"},
      {dir.file("big.py") + std::string(1, '\0') + "x",
       "IO error: file name contained an unexpected NUL byte"},
  };
  for (const Failure& f : failures) {
    Result<std::string> r = read_utf8_file(f.path);
    ASSERT_FALSE(r.ok()) << f.path;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::kIoError);
    EXPECT_EQ(r.error().display(), f.display);
  }
}

TEST(PathParts, ExtensionAndParent) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> extension;
    std::optional<std::string_view> parent;
  };
  const Case cases[] = {
      {"src/app/main.py", "py", "src/app"},
      {"main.py", "py", ""},
      {"/main.py", "py", "/"},
      {"/r/src/a.tsx", "tsx", "/r/src"},
      {"Makefile", std::nullopt, ""},
      {".py", std::nullopt, ""},          // a leading dot starts no extension
      {"dir/.eslintrc.js", "js", "dir"},  // ... but a later one does
      {"a.", "", ""},
      {"archive.tar.gz", "gz", ""},
      {"v1.2/readme", std::nullopt, "v1.2"},  // dots in directories do not count
      {"src//a.py", "py", "src"},
      {"src/app/", std::nullopt, "src"},  // trailing separators are ignored
      {"./a.py", "py", "."},
      {"a/./b.py", "py", "a"},
      {"a/..", std::nullopt, "a"},
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
}

}  // namespace
}  // namespace vexlin
