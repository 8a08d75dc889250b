/*
 * Tests the process-wide worker pool: parallel_for with throwing tasks, several threads calling it
 * at once, and the default worker count. Each test sets the count it needs, and most reset it to 0
 * afterward, which the last test shows means one worker per processor.
 */
#include "core/base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexlin {
namespace {

TEST(WorkerPool, EveryItemRunsOnceAndNothingIsBusyAfterwards) {
  set_worker_count(4);
  constexpr size_t kItems = 1000;
  std::vector<std::atomic<int>> runs(kItems);
  std::atomic<size_t> finished{0};
  parallel_for(kItems, [&](size_t i) {
    runs[i].fetch_add(1);
    // Multiples of 97 throw a standard exception and other multiples of 89 throw an int;
    // parallel_for must still return after running every item exactly once. Item 0 matches both
    // tests but is counted once.
    if (i % 97 == 0) throw std::runtime_error("thrown inside a worker");
    if (i % 89 == 0) throw 42;
    finished.fetch_add(1);
  });
  // Every task has returned (or thrown) before parallel_for returned.
  size_t thrown = 0;
  for (size_t i = 0; i < kItems; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << i;
    if (i % 97 == 0 || i % 89 == 0) ++thrown;
  }
  EXPECT_EQ(finished.load(), kItems - thrown);
  set_worker_count(0);
}

TEST(WorkerPool, ConcurrentCallersEachGetAllTheirItems) {
  set_worker_count(3);
  std::vector<std::thread> callers;
  std::vector<size_t> sums(4, 0);
  for (size_t c = 0; c < sums.size(); ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::vector<size_t> values(200, 0);
        parallel_for(values.size(), [&](size_t i) { values[i] = i + c; });
        for (size_t v : values) sums[c] += v;
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (size_t c = 0; c < sums.size(); ++c) {
    // Each round adds 0+1+...+199 = 19900 plus 200*c; for c = 2, the 20 rounds give 20 * 20300 =
    // 406000.
    EXPECT_EQ(sums[c], 20 * (199 * 200 / 2 + 200 * c)) << c;
  }
  set_worker_count(0);
}

TEST(WorkerPool, DefaultSizeIsOneWorkerPerProcessor) {
  set_worker_count(0);
  size_t expected = std::thread::hardware_concurrency();
  EXPECT_EQ(worker_count(), expected == 0 ? 1 : expected);
}

}  // namespace
}  // namespace vexlin
