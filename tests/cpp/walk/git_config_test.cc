// Finding the user's global excludes file the way git does, from its config
// files and environment.
#include "core/walk/git_config.h"

#include <gtest/gtest.h>

#include "walk_fixture.h"

namespace vexlin {
namespace {

// git reads the same texts: `git config -f FILE --get core.excludesFile`.
TEST(GitConfig, ExcludesFileSettingAgreesWithGit) {
  if (!testing::git_available()) GTEST_SKIP() << "git is not installed";
  const char* cases[] = {
      "[core]\n\texcludesFile = ~/.gi\n",
      "[CORE]\nEXCLUDESFILE=/x\n",
      "[core] excludesfile = /same/line\n",
      "[core]\nexcludesfile = /a\nexcludesfile = /b\n",
      "[core]\nexcludesfile = \"/with space \" ; comment\n",
      "[core]\nexcludesfile = /a  b   # comment\n",
      "[core]\nexcludesfile = \"/q\\\"uote\\\\\"\t\n",
      "[core]\nexcludesfile = /con\\\ntinued\n",
      "[core]\nexcludesfile = a\\tb\n",
      "[core]\nexcludesfile =\n",
      "[user]\nexcludesfile = /x\n",
      "[core \"sub\"]\nexcludesfile = /x\n",
      "[core.sub]\nexcludesfile = /x\n",
      "# [core]\n; excludesfile = /x\n",
      "[core]\nexcludesfilex = /x\n",
      "[core]\nexcludesfile = /a\n[core\nexcludesfile = /b\n",
      "[core]\nexcludesfile = \"/unterminated\n",
      "[core]\nexcludesfile = /bad\\qescape\n",
      "[core]\r\nexcludesfile = /crlf\r\n",
      "[core]\n  excludesfile = /first\n[other]\nexcludesfile = /second\n",
  };
  testing::TempDir dir;
  for (const char* text : cases) {
    dir.write("config", text);
    testing::ProcessOutput git = testing::run_git(
        dir.path(), {"config", "-f", dir.at("config"), "--get", "core.excludesfile"});
    std::optional<std::string> expected;
    if (git.exit_code == 0) expected = git.out.substr(0, git.out.size() - 1);  // drop the newline
    EXPECT_EQ(excludes_file_setting(text), expected) << text;
  }
  // The boolean form (a key without '=') names no file; git prints an empty
  // value for it but refuses it as a path.
  EXPECT_EQ(excludes_file_setting("[core]\nexcludesfile\n"), std::nullopt);
}

TEST(GitConfig, GlobalExcludesLookupOrder) {
  testing::TempDir home, xdg;
  UserGitEnvironment env{home.path(), std::nullopt};
  EXPECT_EQ(global_excludes_file(env), home.path() + "/.config/git/ignore");
  EXPECT_EQ(global_excludes_file({std::nullopt, std::nullopt}), std::nullopt);

  UserGitEnvironment with_xdg{home.path(), xdg.path()};
  EXPECT_EQ(global_excludes_file(with_xdg), xdg.path() + "/git/ignore");
  xdg.write("git/config", "[core]\nexcludesfile = ~/from-xdg\n");
  EXPECT_EQ(global_excludes_file(with_xdg), home.path() + "/from-xdg");
  // ~/.gitconfig is read after the XDG file and wins.
  home.write(".gitconfig", "[core]\nexcludesfile = /abs/from-home\n");
  EXPECT_EQ(global_excludes_file(with_xdg), "/abs/from-home");
  // Without XDG_CONFIG_HOME, ~/.config/git/config takes the XDG file's place.
  home.write(".gitconfig", "");
  home.write(".config/git/config", "[core]\nexcludesfile = relative/path\n");
  EXPECT_EQ(global_excludes_file(env), "relative/path");
  home.write(".config/git/config", "[core]\nexcludesfile = ~root/x\n");
  EXPECT_EQ(global_excludes_file(env), "/root/x");
}

TEST(GitConfig, RepositoryExcludeThroughGitdirFiles) {
  testing::TempDir t;
  t.mkdir("plain/.git");
  EXPECT_EQ(repository_exclude_file(t.at("plain/")), t.at("plain/.git/info/exclude"));
  // A linked work tree: ".git" points into the main repository, whose
  // commondir file leads back to the shared git directory.
  t.write("linked/.git", "gitdir: ../main/.git/worktrees/linked\n");
  t.write("main/.git/worktrees/linked/commondir", "../..\n");
  EXPECT_EQ(repository_exclude_file(t.at("linked/")),
            t.at("linked/../main/.git/worktrees/linked/../../info/exclude"));
  t.write("bad/.git", "not a pointer\n");
  EXPECT_EQ(repository_exclude_file(t.at("bad/")), std::nullopt);
  EXPECT_EQ(repository_exclude_file(t.at("none/")), std::nullopt);
}

}  // namespace
}  // namespace vexlin
