// walk_repository end to end: what is taken, how paths are written, the
// order, and how failures surface.
#include "core/walk/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/text.h"
#include "walk_fixture.h"

namespace vexlin {
namespace {

using testing::TempDir;

// One path per line, each ending in a newline, so a walk that finds nothing gives "".
std::string rel_paths(const std::vector<SourceFile>& files) {
  std::string out;
  for (const auto& f : files) out += f.rel_path + "\n";
  return out;
}

// Folding the error into the returned string lets one EXPECT_EQ show either the paths or the error
// text.
std::string walk_rel(const std::string& root, bool fast) {
  auto r = walk_repository(root, fast);
  if (!r.ok()) return "error: " + r.error().display();
  return rel_paths(*r);
}

// Without fast mode only node_modules, .venv and __pycache__ are pruned, and App.PY, .pyi, .mts,
// .md and .pyc are not taken; fast mode also drops build, docs, __tests__, the .min.js and the
// .d.ts. Node_Modules and App.PY show that directory and extension matching are case-sensitive.
TEST(Walk, NameFiltersInBothModes) {
  TempDir t;
  for (const char* f : {"src/node_modules/x.js",
                        "src/Node_Modules/x.js",
                        "docs/conf.py",
                        "tests/__tests__/a.test.js",
                        "test/t.py",
                        "tests/t.py",
                        ".eslintrc.js",
                        ".venv/lib/a.py",
                        "lib/jquery.min.js",
                        "types/index.d.ts",
                        "App.PY",
                        "stubs.pyi",
                        "mod.mts",
                        "a.tsx",
                        "b.cjs",
                        "c.mjs",
                        "d.jsx",
                        "e.ts",
                        "README.md",
                        "build/out.js",
                        "pkg/__pycache__/m.py",
                        "x.pyc"}) {
    t.write(f, "x");
  }
  EXPECT_EQ(
      walk_rel(t.path(), false),
      ".eslintrc.js\na.tsx\nb.cjs\nbuild/out.js\nc.mjs\nd.jsx\ndocs/conf.py\ne.ts\n"
      "lib/jquery.min.js\nsrc/Node_Modules/x.js\ntest/t.py\ntests/__tests__/a.test.js\ntests/t.py\n"
      "types/index.d.ts\n");
  EXPECT_EQ(walk_rel(t.path(), true),
            ".eslintrc.js\na.tsx\nb.cjs\nc.mjs\nd.jsx\ne.ts\nsrc/Node_Modules/x.js\ntest/t.py\n"
            "tests/t.py\n");
}

TEST(Walk, RootIsNeverPrunedByName) {
  // Each name is a directory that a name filter could prune, yet as the root it is always walked,
  // since the filter only applies to entries below it.
  for (const char* name : {"build", "dist", "node_modules", ".git", "docs"}) {
    TempDir t;
    t.write(std::string(name) + "/a.py");
    EXPECT_EQ(walk_rel(t.at(name), true), "a.py\n") << name;
  }
}

// Bytes decide: 'B' (0x42) < '_' (0x5F) < 'a' (0x61); "pkg/" sorts before "pkg_util" because '/'
// is 0x2F; é starts with 0xC3 and sorts last.
TEST(Walk, OrderIsRelPathBytes) {
  TempDir t;
  for (const char* f :
       {"a.py", "B.py", "pkg_util.py", "pkg/mod.py", "pkg/z/a.py", "\xc3\xa9.py", "_.py"})
    t.write(f);
  EXPECT_EQ(walk_rel(t.path(), false),
            "B.py\n_.py\na.py\npkg/mod.py\npkg/z/a.py\npkg_util.py\n\xc3\xa9.py\n");
}

TEST(Walk, PathsKeepTheRootAsGiven) {
  TempDir t;
  t.write("repo/src/app.py");
  // Changing directory makes the relative roots below resolve inside the temp directory; the test
  // returns to / at the end.
  ASSERT_EQ(chdir(t.path().c_str()), 0);
  // A single trailing slash is not doubled, but "//" stays in the path and "./repo/../repo" is
  // never normalized; rel_path is "src/app.py" in every case.
  const std::pair<std::string, std::string> roots[] = {
      {t.at("repo"), t.at("repo/src/app.py")},
      {t.at("repo") + "/", t.at("repo/src/app.py")},
      {t.at("repo") + "//", t.at("repo") + "//src/app.py"},
      {"repo", "repo/src/app.py"},
      {"./repo/../repo", "./repo/../repo/src/app.py"},
  };
  for (const auto& [root, path] : roots) {
    auto r = walk_repository(root, false);
    ASSERT_TRUE(r.ok()) << root;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].path, path);
    EXPECT_EQ((*r)[0].fs_path, path);
    EXPECT_EQ((*r)[0].rel_path, "src/app.py");
    EXPECT_EQ((*r)[0].language, Language::kPython);
  }
  ASSERT_EQ(chdir("/"), 0);
}

// Each invalid byte (0xFF, 0xFE) becomes U+FFFD, bytes EF BF BD, in rel_path and path, while
// fs_path keeps the raw bytes so the file can still be opened; x.p\xff has no extension that names
// a language.
TEST(Walk, InvalidUtf8BecomesReplacementButFsPathKeepsBytes) {
  TempDir t;
  t.write("d\xff/m\xfe.py");
  t.write("d\xff/x.p\xff");  // extension not UTF-8: no language
  auto r = walk_repository(t.path(), true);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  const SourceFile& f = (*r)[0];
  EXPECT_EQ(f.rel_path, "d\xef\xbf\xbd/m\xef\xbf\xbd.py");
  EXPECT_EQ(f.path, t.path() + "/d\xef\xbf\xbd/m\xef\xbf\xbd.py");
  EXPECT_EQ(f.fs_path, t.path() + "/d\xff/m\xfe.py");
  EXPECT_TRUE(is_valid_utf8(f.path));
}

// Both names become U+FFFD followed by ".py", so ties are broken by the raw bytes: 0xFE before
// 0xFF.
TEST(Walk, NamesThatCollideAfterReplacementKeepAByteOrder) {
  TempDir t;
  t.write("\xfe.py");
  t.write("\xff.py");
  auto r = walk_repository(t.path(), false);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].rel_path, (*r)[1].rel_path);
  EXPECT_EQ((*r)[0].fs_path, t.path() + "/\xfe.py");
  EXPECT_EQ((*r)[1].fs_path, t.path() + "/\xff.py");
}

// Links to a file, to a directory and to nothing, FIFOs and a socket are all skipped; reading any
// of the FIFOs, including the ones named as ignore files, would block the test forever.
TEST(Walk, OnlyRegularFilesLinksAreNeverFollowed) {
  TempDir t, outside;
  outside.write("secret.py");
  outside.write("dir/inner.py");
  t.write("real.py");
  ASSERT_EQ(symlink(outside.at("secret.py").c_str(), t.at("link.py").c_str()), 0);
  ASSERT_EQ(symlink(outside.at("dir").c_str(), t.at("linkdir").c_str()), 0);
  ASSERT_EQ(symlink("missing", t.at("dangling.py").c_str()), 0);
  // A FIFO that would block any reader, also as an ignore file.
  ASSERT_EQ(mkfifo(t.at("pipe.py").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(t.at(".ignore").c_str(), 0644), 0);
  t.mkdir("sub");
  ASSERT_EQ(mkfifo(t.at("sub/.gitignore").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(t.at(".git").c_str(), 0755), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = t.at("sock.py");
  // sun_path has a fixed size and must hold the path plus its terminating NUL.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(walk_rel(t.path(), false), "real.py\n");
  close(sock);
}

// A symlinked root is followed, and the paths keep the alias spelling rather than the target's.
TEST(Walk, SymlinkedRootIsFollowed) {
  TempDir t;
  t.write("real/a.py");
  ASSERT_EQ(symlink(t.at("real").c_str(), t.at("alias").c_str()), 0);
  auto r = walk_repository(t.at("alias"), false);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].path, t.at("alias/a.py"));
}

// An empty directory and one without source files both give "", not an error.
TEST(Walk, EmptyAndSourcelessRepositories) {
  TempDir t;
  EXPECT_EQ(walk_rel(t.path(), false), "");
  t.write("README.md");
  t.write("node_modules/x.js");
  EXPECT_EQ(walk_rel(t.path(), false), "");
}

// .ignore hides a.py at every depth and unhides b.py, overriding sub/.gitignore's !a.py and b.py;
// only sub/c.py falls to the .gitignore alone. The ignore files themselves are listed because
// raw_walk filters no names but .git.
TEST(Walk, DotIgnoreBeatsGitignoreAtAnyDepth) {
  TempDir t, home;
  t.mkdir(".git");
  t.write(".ignore", "a.py\n!b.py\n");
  t.write("sub/.gitignore", "!a.py\nb.py\nc.py\n");
  for (const char* f : {"a.py", "b.py", "c.py", "sub/a.py", "sub/b.py", "sub/c.py"}) t.write(f);
  auto w = testing::raw_walk(t.path(), home.path());
  EXPECT_EQ(testing::join_lines(w.files), ".ignore\nb.py\nc.py\nsub/.gitignore\nsub/b.py\n");
}

// inner/.git makes inner a repository of its own, so the parent's *.py no longer reaches
// inner/a.py, while the parent's .ignore still hides inner/x.js.
TEST(Walk, NestedRepositoryDoesNotSeeItsParentsGitRules) {
  TempDir t, home;
  t.mkdir(".git");
  t.write(".gitignore", "*.py\n");
  t.write(".ignore", "x.js\n");
  t.mkdir("inner/.git");
  for (const char* f : {"a.py", "inner/a.py", "inner/x.js"}) t.write(f);
  auto w = testing::raw_walk(t.path(), home.path());
  EXPECT_EQ(testing::join_lines(w.files), ".gitignore\n.ignore\ninner/a.py\n");
}

// Skipped without git, since git both builds the linked work tree and supplies the expected
// listing.
TEST(Walk, LinkedWorkTreeUsesTheSharedInfoExclude) {
  if (!testing::git_available()) GTEST_SKIP() << "git is not installed";
  TempDir t, home;
  std::string main_repo = t.at("main"), linked = t.at("linked");
  ASSERT_EQ(testing::run_git(home.path(), {"init", "-q", main_repo}).exit_code, 0);
  // worktree add needs a commit to check out, hence the empty commit.
  ASSERT_EQ(
      testing::run_git(home.path(), {"-C", main_repo, "-c", "user.name=t", "-c", "user.email=t@t",
                                     "commit", "-q", "--allow-empty", "-m", "init"})
          .exit_code,
      0);
  ASSERT_EQ(
      testing::run_git(home.path(), {"-C", main_repo, "worktree", "add", "-q", linked}).exit_code,
      0);
  // The exclude file lives in the main repository's git directory; the linked tree reaches it only
  // through its .git file, so b.js and sub/c.js vanish only if the walk follows that link.
  t.write("main/.git/info/exclude", "*.js\n");
  for (const char* f : {"linked/a.py", "linked/b.js", "linked/sub/c.js"}) t.write(f);
  auto w = testing::raw_walk(linked, home.path());
  EXPECT_EQ(testing::join_lines(w.files),
            testing::join_lines(testing::git_untracked(home.path(), linked)));
  EXPECT_EQ(testing::join_lines(w.files), "a.py\n");
}

// The root and src are the only directories read: node_modules is pruned by name, ignored/ by the
// root .ignore, and docs by fast mode.
TEST(Walk, PrunedSubtreesAreNeverOpened) {
  TempDir t;
  t.write("src/a.py");
  for (int i = 0; i < 5; ++i) t.write("node_modules/p" + std::to_string(i) + "/index.js");
  t.write("ignored/deep/x.py");
  t.write("docs/more/y.py");
  t.write(".ignore", "ignored/\n");
  TreeWalkOptions options;
  options.keep_directory = [](std::string_view name) { return keep_directory(name, true); };
  TreeWalkStats stats;
  ASSERT_TRUE(walk_tree(t.path(), options, &stats).ok());
  EXPECT_EQ(stats.directories_read, 2u);  // the root and src
}

// 1000 levels, each with f.py and s/f.py, give 2000 files and 2001 directories including the root.
TEST(Walk, ThousandLevelsDeepAndWideWithFewDescriptors) {
  TempDir t, home;
  // Each level holds a file, a sibling directory and the next level, so every
  // level keeps a pending child while the walk goes deeper.
  std::string rel;
  // rel grows as "d", "d/d", "d/d/d", one level per iteration.
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) rel += '/';
    rel += 'd';
    t.mkdir(rel + "/s");
    t.write(rel + "/s/f.py");
    t.write(rel + "/f.py");
  }
  auto generous = testing::raw_walk(t.path(), home.path(), 4096);
  auto frugal = testing::raw_walk(t.path(), home.path(), 4);
  ASSERT_FALSE(generous.error) << *generous.error;
  ASSERT_FALSE(frugal.error) << *frugal.error;
  EXPECT_EQ(generous.files.size(), 2000u);
  EXPECT_EQ(frugal.files, generous.files);
  // With only 4 descriptors, directories are reopened, yet each is counted once as read: 1 root +
  // 1000 d + 1000 s = 2001.
  EXPECT_EQ(frugal.stats.directories_read, 2001u);
  EXPECT_GT(frugal.stats.directories_reopened, 0u);
  auto r = walk_repository(t.path(), false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 2000u);
}

// --- Failures ----------------------------------------------------------------

TEST(WalkFailure, MissingRootOrFileRootNamesThePath) {
  TempDir t;
  t.write("file.py");
  // An empty root is reported as a missing path, with nothing between "on" and the colon.
  const std::pair<std::string, std::string> cases[] = {
      {t.at("missing"),
       "IO error for operation on " + t.at("missing") + ": No such file or directory (os error 2)"},
      {t.at("file.py"),
       "IO error for operation on " + t.at("file.py") + ": Not a directory (os error 20)"},
      {"", "IO error for operation on : No such file or directory (os error 2)"},
  };
  for (const auto& [root, message] : cases) {
    auto r = walk_repository(root, false);
    ASSERT_FALSE(r.ok()) << root;
    EXPECT_EQ(r.error().kind(), EngineError::Kind::kMessage);
    EXPECT_EQ(r.error().display(), message);
  }
}

// Runs the walk as an unprivileged user (root reads everything), returning
// its rel paths or its error text.
std::string walk_unprivileged(const std::string& root) {
  // A non-root user already meets permission bits, so no child process is needed.
  if (geteuid() != 0) return walk_rel(root, false);
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // setgid must come before setuid, because once the user ID is dropped the process can no
    // longer change its group; 65534 is used as a plain unprivileged ID.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string out = walk_rel(root, false);
    // A single write; a short write exits with 4, which the parent reports as "child failed".
    ssize_t n = write(fds[1], out.data(), out.size());
    _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Any failed setup, short write or abnormal exit gives "child failed", which never equals an
  // expected walk result.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

// node_modules is pruned by name before it is opened, so its mode 0 causes no error, while an
// unreadable directory the walk must enter fails the whole walk with EACCES and its path.
TEST(WalkFailure, UnreadableDirectoryFailsTheWholeWalkUnlessPruned) {
  TempDir t;
  t.write("a.py");
  t.write("locked/b.py");
  t.write("node_modules/c.js");
  t.write("sub/.gitignore", "x\n");
  t.write("sub/ok.py");
  t.mkdir(".git");
  ASSERT_EQ(chmod(t.at("node_modules").c_str(), 0), 0);
  ASSERT_EQ(chmod(t.at("sub/.gitignore").c_str(), 0), 0);  // below the root: skipped
  EXPECT_EQ(walk_unprivileged(t.path()), "a.py\nlocked/b.py\nsub/ok.py\n");
  ASSERT_EQ(chmod(t.at("locked").c_str(), 0), 0);
  EXPECT_EQ(walk_unprivileged(t.path()), "error: IO error for operation on " + t.at("locked") +
                                             ": Permission denied (os error 13)");
  // The ignore file of the root itself is not optional.
  ASSERT_EQ(chmod(t.at("locked").c_str(), 0755), 0);
  // An empty .gitignore leaves the permission as the only reason the walk can fail.
  t.write(".gitignore", "");
  ASSERT_EQ(chmod(t.at(".gitignore").c_str(), 0), 0);
  EXPECT_EQ(walk_unprivileged(t.path()), "error: IO error for operation on " + t.at(".gitignore") +
                                             ": Permission denied (os error 13)");
}

}  // namespace
}  // namespace vexlin
