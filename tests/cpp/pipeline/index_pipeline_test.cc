/*
 * Checks three guards around indexing: the process-wide busy flag that lets one index run at a
 * time, the mapping of a project name to a single database file in the cache directory, and the
 * refusal of a cache directory that is a symbolic link or a regular file.
 */
#include "core/pipeline/index_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vexlin {
namespace {

TEST(PipelineBusy, SecondRunFailsAtOnceAndFlagIsReleasedOnEveryExit) {
  {
    // While this guard lives, a second acquire fails and so does `index_repository`.
    auto held = PipelineBusyGuard::try_acquire();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(PipelineBusyGuard::try_acquire().has_value());
    // The path does not exist, yet the error is the busy message, so the busy check comes before
    // the path is looked at.
    auto busy = index_repository("/nonexistent/vexlin-busy-test", false);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().display(), "Pipeline busy \u2014 another index is running");
  }
  // A failing run releases the flag too: the next run fails the same way, not busy.
  for (int i = 0; i < 2; ++i) {
    // The guard's scope has ended, so the run gets past the busy check and fails on the missing
    // path with a plain message. Running it twice shows that the failed run released the flag.
    auto failed = index_repository("/nonexistent/vexlin-busy-test", false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), EngineError::Kind::kMessage);
  }
  // No guard is held after the failures, so acquiring succeeds.
  EXPECT_TRUE(PipelineBusyGuard::try_acquire().has_value());
}

// Every "/" becomes "_" and ".grph" is appended, so names such as "../../etc/.." stay a single
// file name under /tmp/vexlin.
TEST(DatabasePath, AlwaysOneFileDirectlyInTheCacheDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"shop", "/tmp/vexlin/shop.grph"},
      {"../../etc/..", "/tmp/vexlin/.._.._etc_...grph"},
      {"/", "/tmp/vexlin/_.grph"},
      {"..", "/tmp/vexlin/...grph"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(database_path_for(kCacheDir, name), want);
}

// Former bug: a name of 251 to 255 bytes made a file name past the limit.
TEST(DatabasePath, ShortensOnlyNamesThatDoNotFit) {
  const std::string dir = "/tmp/vexlin/";
  auto file_name = [&](const std::string& project) {
    std::string path = database_path_for(kCacheDir, project);
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    return path.substr(dir.size());
  };
  // 250 bytes plus ".grph" is exactly 255, the usual file-name limit, so the name is kept whole.
  const std::string fits(250, 'a');
  EXPECT_EQ(file_name(fits), fits + ".grph");
  for (size_t length : {251u, 255u, 4000u}) {
    const std::string name = file_name(std::string(length, 'b'));
    // Longer names are cut to 233 bytes, then "-", then 16 bytes, then ".grph": 233+1+16+5 = 255.
    EXPECT_EQ(name.size(), 255u) << length;
    EXPECT_EQ(name.substr(0, 233), std::string(233, 'b'));
    EXPECT_EQ(name[233], '-');
    EXPECT_EQ(name.substr(250), ".grph");
    // A shortened name fits, so it maps to itself.
    EXPECT_EQ(file_name(name.substr(0, 250)), name);
  }
  // Names that share their first 233 bytes still map to different files, so the 16 bytes after "-"
  // depend on the cut-off part of the name.
  EXPECT_NE(file_name(std::string(255, 'b')), file_name(std::string(254, 'b') + "c"));
  // "/" becomes "_" before the length is looked at; the cut never splits a
  // character ("\xc3\xa9" starting at byte 232 is dropped whole).
  const std::string split = std::string(232, 'c') + "\xc3\xa9" + std::string(30, 'c');
  const std::string cut = file_name(split);
  EXPECT_EQ(cut.substr(0, 233), std::string(232, 'c') + "-");
  EXPECT_EQ(cut.size(), 254u);
  // 251 slashes become 251 underscores first, so the result is too long and gets shortened like
  // any other long name.
  EXPECT_EQ(file_name(std::string(251, '/')).substr(0, 233), std::string(233, '_'));
}

// Builds a real directory, a symbolic link to it and a regular file inside a fresh temporary
// directory, then passes each to `prepare_cache_dir`.
TEST(CacheDir, RefusesASymbolicLink) {
  char tmpl[] = "/tmp/vexlin-cache-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string base = tmpl;
  std::string real = base + "/real", link = base + "/link";
  ASSERT_TRUE(prepare_cache_dir(real).ok());
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  Status st = prepare_cache_dir(link);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().display().find("symbolic link"), std::string::npos);
  std::string file = base + "/file";
  FILE* f = fopen(file.c_str(), "w");
  fclose(f);
  Status not_dir = prepare_cache_dir(file);
  ASSERT_FALSE(not_dir.ok());
  // A regular file in the cache directory's place fails with the system's "File exists" error,
  // number 17.
  EXPECT_EQ(not_dir.error().display(), "File exists (os error 17)");
  // Cleanup runs only if every assertion above passed, since a failed ASSERT returns early.
  std::string cmd = "rm -rf " + base;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace vexlin
