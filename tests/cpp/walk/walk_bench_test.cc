// Not a test: the walk benchmark's timing loop, for runs before the bench
// tool can link. Disabled; bench/walk_bench.py runs it with
// --gtest_also_run_disabled_tests and VEXLIN_WALK_BENCH_ROOT set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/walk/tree_walk.h"
#include "core/walk/walk.h"

namespace vexlin {
namespace {

// Returns steady_clock time in milliseconds as a double; only differences between two calls mean
// anything, since the clock's epoch is unspecified.
double now_ms() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

TEST(WalkBench, DISABLED_TimeTheWalk) {
  const char* root = std::getenv("VEXLIN_WALK_BENCH_ROOT");
  if (root == nullptr) GTEST_SKIP() << "VEXLIN_WALK_BENCH_ROOT is not set";
  const char* repeat_env = std::getenv("VEXLIN_WALK_BENCH_REPEAT");
  // atoi gives 0 for text that is not a number, and any value of 0 or less runs no iterations,
  // leaving both times at their 1e300 start.
  int repeat = repeat_env ? std::atoi(repeat_env) : 5;
  // Each repeat keeps the minimum, so the printed figure is the fastest run rather than an average
  // that slower runs would pull up.
  double best_raw = 1e300, best_repo = 1e300;
  size_t raw_files = 0, repo_files = 0;
  // Declared outside the loop and printed after it, so directories_read comes from the one stats
  // object that every repeat passes to walk_tree.
  TreeWalkStats stats;
  for (int i = 0; i < repeat; ++i) {
    size_t n = 0;
    TreeWalkOptions options;
    // The raw walk uses keep_directory with the same false flag that walk_repository gets below,
    // so both timings prune directories the same way.
    options.keep_directory = [](std::string_view name) { return keep_directory(name, false); };
    options.on_file = [&](std::string_view) { ++n; };
    double t0 = now_ms();
    ASSERT_TRUE(walk_tree(root, options, &stats).ok());
    best_raw = std::min(best_raw, now_ms() - t0);
    raw_files = n;
    t0 = now_ms();
    auto r = walk_repository(root, false);
    ASSERT_TRUE(r.ok());
    best_repo = std::min(best_repo, now_ms() - t0);
    repo_files = r->size();
  }
  std::printf("raw_walk_ms=%.1f raw_files=%zu directories_read=%zu\n", best_raw, raw_files,
              stats.directories_read);
  std::printf("walk_repository_ms=%.1f source_files=%zu\n", best_repo, repo_files);
}

}  // namespace
}  // namespace vexlin
