// The walk's ignore decisions against git itself: each tree is made a git
// work tree, and the set of files the raw walk takes must equal
// `git ls-files --others --exclude-standard` on the same tree.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "walk_fixture.h"

namespace vexlin::testing {
namespace {

// One conformance case: a named tree of files, its ignore files and optional excludes, checked
// against git by GitConformance::check.
struct Scenario {
  const char* name;
  // (path, contents); paths ending in '/' are empty directories.
  std::vector<std::pair<std::string, std::string>> entries;
  // Patterns for .git/info/exclude and the global excludes file.
  std::string info_exclude = {};
  // Written to the home's default global ignore path only when non-empty, so an empty value leaves
  // no global file.
  std::string global_excludes = {};
  // Walk (and run git in) this subdirectory instead of the top.
  std::string subdir = {};
};

// The names are chosen to meet pattern edge cases. They include a case pair (Foo/foo), a trailing
// space, glob metacharacters and leading "!" or "#" inside names, digits, and "lib/build" as a
// file beside "build/" as a directory.
const std::vector<std::string> kFiles = {
    "a.py",       "b.py",        "keep.py",         "sub/a.py",
    "sub/b.py",   "sub/keep.py", "sub/deep/a.py",   "sub/deep/c.py",
    "build/x.py", "lib/build",   "lib/build.py",    "x/y/z/a.py",
    "Foo.py",     "foo.py",      "a b.py",          "a.py ",
    "[x].py",     "*.py",        "!bang.py",        "#hash.py",
    "1.py",       "a1.py",       "ab.py",           "abc/x.py",
    "doc/a.txt",  "doc/b.md",    "sub/x/keep/k.py", "sub/x/other.py",
};

// Every hand-written scenario starts from all of kFiles (each holding "x") plus its own ignore
// files.
std::vector<Scenario> scenarios() {
  auto with_files = [](std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& f : kFiles) all.push_back({f, "x"});
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The braces fill Scenario in field order: name, entries, info_exclude, global_excludes, subdir.
  // The last scenarios therefore set the later fields positionally.
  return {
      {"negation_reincludes", with_files({{".gitignore", "*.py\n!keep.py\n"}})},
      {"later_line_wins", with_files({{".gitignore", "!keep.py\n*.py\n"}})},
      {"directory_only", with_files({{".gitignore", "build/\n"}})},
      {"no_slash_matches_any_depth", with_files({{".gitignore", "a.py\n"}})},
      {"leading_slash_anchors", with_files({{".gitignore", "/a.py\n"}})},
      {"middle_slash_anchors", with_files({{".gitignore", "deep/a.py\nsub/b.py\n"}})},
      {"star_does_not_cross_slash", with_files({{".gitignore", "sub/*.py\n"}})},
      {"leading_double_star", with_files({{".gitignore", "**/a.py\n**/deep\n"}})},
      {"trailing_double_star", with_files({{".gitignore", "sub/**\n!sub/keep.py\n"}})},
      {"middle_double_star", with_files({{".gitignore", "x/**/a.py\nsub/**/c.py\n"}})},
      {"double_star_in_a_name", with_files({{".gitignore", "a**.py\n"}})},
      // The literal head "x" is compared on its own, and the "**" after it
      // then counts as the start of a pattern, so it spans directories.
      {"double_star_after_a_literal_head", with_files({{".gitignore", "x**/a.py\nsu**/c.py\n"}})},
      {"lone_double_star_and_negation", with_files({{".gitignore", "**\n!*/\n!*.py\n"}})},
      {"classes", with_files({{".gitignore", "[a-b].py\n[!k]*.py\n"}})},
      {"caret_negation_and_posix_class", with_files({{".gitignore", "[^a].py\n[[:digit:]].py\n"}})},
      {"bracket_member_and_unclosed", with_files({{".gitignore", "[]x[].py\n[ab\n"}})},
      {"escapes", with_files({{".gitignore", "\\!bang.py\n\\#hash.py\n\\*.py\n\\[x\\].py\n"}})},
      {"comments_and_blank_lines", with_files({{".gitignore", "# a.py\n\n   \n#hash.py\n"}})},
      {"trailing_spaces_trimmed", with_files({{".gitignore", "b.py   \n"}})},
      {"escaped_trailing_space_kept", with_files({{".gitignore", "a.py\\ \n"}})},
      {"space_inside_kept", with_files({{".gitignore", "a b.py\n"}})},
      {"crlf_lines", with_files({{".gitignore", "a.py\r\nb.py\r\n"}})},
      {"no_final_newline", with_files({{".gitignore", "a.py\nb.py"}})},
      {"case_sensitive", with_files({{".gitignore", "foo.py\n"}})},
      {"nested_file_overrides_parent",
       with_files({{".gitignore", "*.py\n"}, {"sub/.gitignore", "!*.py\nb.py\n"}})},
      {"deeper_reignores",
       with_files({{".gitignore", "!c.py\n"}, {"sub/deep/.gitignore", "c.py\n"}})},
      {"excluded_parent_blocks_reinclude", with_files({{".gitignore", "sub/\n!sub/keep.py\n"}})},
      {"excluded_parent_blocks_nested_reinclude",
       with_files({{".gitignore", "sub\n"}, {"sub/.gitignore", "!keep.py\n"}})},
      {"contents_excluded_then_dir_reincluded",
       with_files({{".gitignore", "sub/x/*\n!sub/x/keep/\n"}})},
      {"directory_pattern_on_file_name", with_files({{".gitignore", "build.py/\nlib/build/\n"}})},
      {"anchored_directory", with_files({{".gitignore", "/sub/deep/\n"}})},
      {"ignore_file_itself", with_files({{".gitignore", ".gitignore\n*.md\n"}})},
      {"info_exclude", with_files({{".gitignore", "!b.py\n"}}), "*.py\n!keep.py\nsub/deep\n"},
      {"global_excludes", with_files({{".gitignore", "!ab.py\n"}}), "", "a*.py\n/1.py\n"},
      {"gitignore_beats_exclude_beats_global", with_files({{".gitignore", "!a.py\n"}}),
       "a.py\n!b.py\nab.py\n", "b.py\n!ab.py\n1.py\n"},
      {"subdirectory_root_sees_top_rules",
       with_files({{".gitignore", "deep/c.py\n/sub/b.py\n"}, {"sub/.gitignore", "keep.py\n"}}), "",
       "", "sub"},
  };
}

class GitConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!git_available()) GTEST_SKIP() << "git is not installed";
  }

  // Makes `tree` a git work tree with the scenario's files and compares.
  void check(const Scenario& s, const TempDir& tree, const TempDir& home) {
    // The repository is made before any file is written. The scenario's files and
    // .git/info/exclude then land inside an existing work tree.
    ASSERT_EQ(run_git(home.path(), {"init", "-q", tree.path()}).exit_code, 0);
    for (const auto& [path, contents] : s.entries) {
      if (path.ends_with('/')) {
        tree.mkdir(path);
      } else {
        tree.write(path, contents);
      }
    }
    // Written even when empty, so git's own template exclude file is replaced and both sides see
    // only the scenario's patterns.
    tree.write(".git/info/exclude", s.info_exclude);
    if (!s.global_excludes.empty()) {
      home.write(".config/git/ignore", s.global_excludes);
    }
    // With a subdir, both git and the walk start there, while ignore files above it still apply,
    // as the last scenario checks.
    std::string root = s.subdir.empty() ? tree.path() : tree.at(s.subdir);
    std::vector<std::string> expected = git_untracked(home.path(), root);
    RawWalk walk = raw_walk(root, home.path());
    ASSERT_FALSE(walk.error) << *walk.error;
    // Comparing joined text makes a failure print both file lists line by line.
    EXPECT_EQ(join_lines(walk.files), join_lines(expected)) << "scenario " << s.name;
  }
};

// Each scenario gets fresh tree and home directories, so no ignore file or config leaks between
// scenarios.
TEST_F(GitConformance, HandWrittenScenarios) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    TempDir tree, home;
    check(s, tree, home);
  }
}

// Both config files set core.excludesFile, and the .gitconfig value has a quoted space, a trailing
// comment and a "~" to expand. Only a.py from "my excludes" applies; it has no slash, so it also
// removes sub/a.py. b.py and keep.py stay because neither the XDG excludes nor the default ignore
// file are read.
TEST_F(GitConformance, GlobalExcludesFromUserConfig) {
  // core.excludesFile in ~/.gitconfig wins over the XDG config, and over the
  // default ignore file, which then is not read at all.
  TempDir tree, home;
  home.write(".config/git/config", "[core]\n\texcludesFile = ~/xdg-excludes\n");
  home.write(".gitconfig", "[user]\n name = x\n[core]\n  excludesfile = \"~/my excludes\" ; c\n");
  home.write("my excludes", "a.py\n");
  home.write("xdg-excludes", "b.py\n");
  home.write(".config/git/ignore", "keep.py\n");
  Scenario s{"config", {{"a.py", ""}, {"b.py", ""}, {"keep.py", ""}, {"sub/a.py", ""}}};
  check(s, tree, home);
  // The same walk is checked against the literal list as well, in case git itself and the walk
  // agreed on a wrong answer.
  RawWalk walk = raw_walk(tree.path(), home.path());
  EXPECT_EQ(join_lines(walk.files), "b.py\nkeep.py\n");  // and git agreed above
}

TEST_F(GitConformance, RulesOnlyInsideAWorkTree) {
  // Without .git the same .gitignore is not applied (git has no opinion
  // there, so this side is checked by hand), while .ignore still is.
  TempDir tree, home;
  tree.write(".gitignore", "a.py\n");
  tree.write(".ignore", "b.py\n");
  // These files are written with write's default contents.
  tree.write("a.py");
  tree.write("b.py");
  tree.write("c.py");
  RawWalk outside = raw_walk(tree.path(), home.path());
  // With no .git, the .gitignore is not applied but .ignore is, so only b.py is dropped and both
  // ignore files are listed.
  EXPECT_EQ(join_lines(outside.files), ".gitignore\n.ignore\na.py\nc.py\n");
  // An empty ".jj" directory is enough for the walk to treat the tree as a work tree, so a.py now
  // drops out too. The directory lists no file of its own.
  tree.mkdir(".jj");
  RawWalk jj = raw_walk(tree.path(), home.path());
  EXPECT_EQ(join_lines(jj.files), ".gitignore\n.ignore\nc.py\n");
}

// --- Randomised comparison ---------------------------------------------------

// Builds random trees and random ignore files from a grammar of pattern
// pieces that covers every construct above, and compares with git.
class RandomTree {
 public:
  // A fixed seed makes each tree reproducible, so the seed printed on a mismatch rebuilds the same
  // case.
  explicit RandomTree(uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n-1, so chance(p) holds with about p percent probability.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // The pool holds spaces, brackets, '*', '#', '!', a trailing space, digits and hidden names, so
  // escaping and literal matching are exercised from the file side as well.
  std::string name() {
    static const char* kNames[] = {"a",  "b",     "ab",    "ba",   "a.py", "b.py", "ab.py",
                                   "x",  "x.py",  "Ab",    "A.py", "a b",  "a-1",  "[a]",
                                   "a*", "#a",    "!a",    "a ",   "1",    "1.py", "_x",
                                   ".h", ".h.py", "aa.py", "b.txt"};
    return kNames[pick(sizeof kNames / sizeof *kNames)];
  }

  // One path component of a pattern: literals and glob pieces.
  std::string component() {
    // "*" appears twice so that it is drawn twice as often as any other piece.
    static const char* kPieces[] = {"a",     "b",           "x",    "ab",   ".py",  "1",    "A",
                                    "*",     "*",           "?",    "[ab]", "[!a]", "[^b]", "[a-b]",
                                    "[0-9]", "[[:alpha:]]", "[]a]", "\\*",  "\\[",  "\\a",  " ",
                                    "\\ ",   ".",           "_",    "**",   "-"};
    std::string c;
    int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) c += kPieces[pick(sizeof kPieces / sizeof *kPieces)];
    return c;
  }

  std::string pattern() {
    std::string p;
    if (chance(25)) p += "!";
    if (chance(10)) p += "\\!";
    if (chance(8)) p += "\\#";
    if (chance(20)) p += "/";
    if (chance(8)) p += std::string(name().substr(0, 1)) + "**/";
    int parts = 1 + (chance(40) ? pick(3) : 0);
    for (int i = 0; i < parts; ++i) {
      if (i > 0) p += "/";
      p += chance(15) ? "**" : component();
    }
    if (chance(20)) p += "/";
    if (chance(10)) p += std::string(1 + pick(2), ' ');
    if (chance(5)) p = "#" + p;
    return p;
  }

  // Between 1 and max_lines lines, each ending in CRLF 5% of the time. Every line still ends in
  // '\n', which the pattern counts rely on.
  std::string ignore_file(int max_lines) {
    std::string s;
    int n = 1 + pick(max_lines);
    for (int i = 0; i < n; ++i) s += pattern() + (chance(5) ? "\r\n" : "\n");
    return s;
  }

  // Random directories and files; returns the directories made.
  std::vector<std::string> populate(const TempDir& tree, int* pattern_count) {
    // The empty string stands for the tree root and is always the first directory.
    std::vector<std::string> dirs = {""};
    int n_dirs = 2 + pick(8);
    for (int i = 0; i < n_dirs; ++i) {
      std::string parent = dirs[pick(static_cast<int>(dirs.size()))];
      // A parent already four slashes deep gets no child, which caps trees at five levels. Skipped
      // or duplicate draws leave fewer directories than n_dirs.
      if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
      std::string dir = parent + name() + "/";
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    std::set<std::string> files;
    for (const auto& d : dirs) {
      int n_files = 1 + pick(4);
      for (int i = 0; i < n_files; ++i) files.insert(d + name());
    }
    // The root is made as "." since the empty path names no directory.
    for (const auto& d : dirs) tree.mkdir(d.empty() ? "." : d);
    for (const auto& f : files) {
      // A file cannot share a name with a directory.
      if (std::find(dirs.begin(), dirs.end(), f + "/") != dirs.end()) continue;
      tree.write(f, "x");
    }
    for (const auto& d : dirs) {
      // The root always gets a .gitignore and each other directory gets one 40% of the time.
      if (d.empty() || chance(40)) {
        std::string rules = ignore_file(6);
        *pattern_count += static_cast<int>(std::count(rules.begin(), rules.end(), '\n'));
        tree.write(d + ".gitignore", rules);
      }
    }
    return dirs;
  }

 private:
  std::mt19937 rng_;
};

// The run stops after five mismatching seeds to bound the failure output. A walk error still
// aborts the test at once.
TEST_F(GitConformance, RandomTreesAndPatterns) {
  constexpr int kSeeds = 400;
  int trees = 0, patterns = 0, files_compared = 0, mismatches = 0;
  for (int seed = 1; seed <= kSeeds && mismatches < 5; ++seed) {
    RandomTree gen(static_cast<uint32_t>(seed));
    ++trees;
    TempDir tree, home;
    ASSERT_EQ(run_git(home.path(), {"init", "-q", tree.path()}).exit_code, 0);
    gen.populate(tree, &patterns);
    if (gen.chance(30)) {
      std::string rules = gen.ignore_file(4);
      patterns += static_cast<int>(std::count(rules.begin(), rules.end(), '\n'));
      tree.write(".git/info/exclude", rules);
    }
    if (gen.chance(30)) {
      std::string rules = gen.ignore_file(4);
      patterns += static_cast<int>(std::count(rules.begin(), rules.end(), '\n'));
      home.write(".config/git/ignore", rules);
    }
    std::vector<std::string> expected = git_untracked(home.path(), tree.path());
    RawWalk walk = raw_walk(tree.path(), home.path());
    ASSERT_FALSE(walk.error) << *walk.error;
    files_compared += static_cast<int>(expected.size());
    // The vectors are compared as they stand, so the walk must list files in the same order as git
    // as well as the same set.
    if (walk.files != expected) {
      ++mismatches;
      ADD_FAILURE() << "seed " << seed << "\nwalk:\n"
                    << join_lines(walk.files) << "git:\n"
                    << join_lines(expected);
    }
  }
  // The totals are printed even on success, showing how much was actually compared.
  std::printf("compared %d random trees, %d patterns, %d files with git\n", trees, patterns,
              files_compared);
}

}  // namespace
}  // namespace vexlin::testing
