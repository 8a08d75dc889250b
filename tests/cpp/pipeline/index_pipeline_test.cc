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
    auto held = PipelineBusyGuard::try_acquire();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(PipelineBusyGuard::try_acquire().has_value());
    auto busy = index_repository("/nonexistent/vexlin-busy-test", false);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().display(), "Pipeline busy \u2014 another index is running");
  }
  // A failing run releases the flag too: the next run fails the same way, not busy.
  for (int i = 0; i < 2; ++i) {
    auto failed = index_repository("/nonexistent/vexlin-busy-test", false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), EngineError::Kind::kMessage);
  }
  EXPECT_TRUE(PipelineBusyGuard::try_acquire().has_value());
}

TEST(DatabasePath, AlwaysOneFileDirectlyInTheCacheDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"shop", "/tmp/vexlin/shop.grph"},
      {"../../etc/..", "/tmp/vexlin/.._.._etc_...grph"},
      {"/", "/tmp/vexlin/_.grph"},
      {"..", "/tmp/vexlin/...grph"},
  };
  for (auto [name, want] : cases) EXPECT_EQ(database_path_for(kCacheDir, name), want);
}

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
  EXPECT_EQ(not_dir.error().display(), "File exists (os error 17)");
  std::string cmd = "rm -rf " + base;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace vexlin
