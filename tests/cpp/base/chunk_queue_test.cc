#include "core/base/chunk_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexlin {
namespace {

// Every chunk arrives once and in order, however the two threads interleave,
// and the producer never holds more than kMaxReady chunks ahead.
TEST(EncoderThread, ChunksArriveInOrderAndTheQueueStaysBounded) {
  constexpr int kChunks = 5000;
  EncoderThread<int> encoder;
  std::atomic<int> published{0};
  ASSERT_TRUE(encoder.start([&](auto publish) {
    for (int i = 0; i < kChunks; ++i) {
      int chunk = i;
      if (!publish(chunk)) return;
      published.fetch_add(1);
    }
  }));
  int consumed = 0;
  for (;;) {
    std::optional<int> chunk;
    ASSERT_TRUE(encoder.queue().next(&chunk));
    if (!chunk) break;
    ASSERT_EQ(*chunk, consumed);
    ++consumed;
    // Taken chunks plus waiting ones: at most kMaxReady waiting, and one the
    // producer may be about to count.
    EXPECT_LE(published.load(), consumed + static_cast<int>(ChunkQueue<int>::kMaxReady) + 1);
    if (consumed % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(consumed, kChunks);
}

// A producer that throws (out of memory while encoding) is reported by next().
TEST(EncoderThread, AFailedProducerIsReportedToTheConsumer) {
  EncoderThread<int> encoder;
  ASSERT_TRUE(encoder.start([](auto publish) {
    int chunk = 1;
    publish(chunk);
    throw std::bad_alloc();
  }));
  std::optional<int> chunk;
  bool ok = true;
  while (ok) {
    ok = encoder.queue().next(&chunk);
    if (ok && !chunk) break;
  }
  EXPECT_FALSE(ok);
}

// The consumer may stop early: a producer waiting for room gives up, and the
// destructor returns instead of waiting forever.
TEST(EncoderThread, StoppingEarlyReleasesAWaitingProducer) {
  std::atomic<bool> refused{false};
  {
    EncoderThread<int> encoder;
    ASSERT_TRUE(encoder.start([&](auto publish) {
      for (int i = 0;; ++i) {
        int chunk = i;
        if (!publish(chunk)) {
          refused = true;
          return;
        }
      }
    }));
    std::optional<int> first = std::nullopt;
    ASSERT_TRUE(encoder.queue().next(&first));
    EXPECT_EQ(first, 0);
  }
  EXPECT_TRUE(refused.load());
}

// next_unless() gives up once its condition holds, even with no chunk ready;
// signal() is how the producer makes the condition true under the lock.
TEST(ChunkQueue, NextUnlessGivesUpOnceTheConditionHolds) {
  ChunkQueue<int> queue;
  bool done_reading = false;  // guarded by the queue's lock
  std::thread producer([&] {
    int chunk = 7;
    queue.publish(chunk);
    queue.signal([&] { done_reading = true; });
  });
  std::vector<int> got;
  while (std::optional<int> chunk = queue.next_unless([&] { return done_reading; })) {
    got.push_back(*chunk);
  }
  producer.join();
  // The chunk published before the signal is either taken here or still waiting.
  if (got.empty()) {
    EXPECT_EQ(queue.try_next(), 7);
  } else {
    EXPECT_EQ(got, std::vector<int>{7});
  }
  EXPECT_EQ(queue.try_next(), std::nullopt);
}

}  // namespace
}  // namespace vexlin
