// A bounded queue of chunks from one producing thread to one consuming
// thread, and the producing thread that fills it (EncoderThread). The
// database write uses them to encode tables on other threads while the
// thread that owns the write transaction does the puts: only the puts need
// that thread, and encoding an entry costs about half as much as putting it.
//
// Thread use: publish() and finish() are the producer's; next(), try_next(),
// next_unless() and stop() the consumer's; signal() either side's. Nothing
// else is shared. An EncoderThread is made, started and destroyed by the
// consumer; its destructor stops the queue and joins, so once it is gone
// the producer reads nothing more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vexlin {

// Chunks of work on their way from a producing thread to the one consumer
// that may use them. At most kMaxReady chunks wait at a time; a producer
// waits for room, so a fast producer never runs far ahead of the consumer.
template <class Chunk>
class ChunkQueue {
 public:
  static constexpr size_t kMaxReady = 8;

  // Encoding side: hands a chunk over, waiting for room; false once the
  // writer has stopped.
  bool publish(Chunk& chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ready_.size() < kMaxReady || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(chunk));
    cv_.notify_all();
    return true;
  }

  // Encoding side, last of all; failed when it ran out of memory.
  void finish(bool failed) {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    failed_ = failed;
    cv_.notify_all();
  }

  // Runs change() under the lock and wakes the writer.
  template <class Change>
  void signal(Change change) {
    std::lock_guard<std::mutex> lock(mu_);
    change();
    cv_.notify_all();
  }

  // Writing side: a ready chunk, if any, without waiting.
  std::optional<Chunk> try_next() {
    std::lock_guard<std::mutex> lock(mu_);
    return pop_locked();
  }

  // Writing side: the next chunk, waiting for it; none once the encoder has
  // finished and every chunk was handed out. False (and no chunk) when the
  // encoder failed (it ran out of memory).
  bool next(std::optional<Chunk>* chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (failed_) return false;
    *chunk = pop_locked();
    return true;
  }

  // Writing side: the next chunk, waiting for one, unless the encoder has
  // finished or give_up() holds (checked under the lock): then none.
  template <class GiveUp>
  std::optional<Chunk> next_unless(GiveUp give_up) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || done_ || give_up(); });
    if (done_ || give_up()) return std::nullopt;
    return pop_locked();
  }

  // Writing side: no more chunks are wanted; a waiting encoder gives up.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::optional<Chunk> pop_locked() {
    if (ready_.empty()) return std::nullopt;
    Chunk c = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_all();
    return c;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> ready_;
  bool stop_ = false;
  bool done_ = false;
  bool failed_ = false;
};

// An encoding thread and the queue it fills. Once destroyed, the thread has
// ended and reads nothing more.
template <class Chunk>
class EncoderThread {
 public:
  EncoderThread() = default;
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;
  ~EncoderThread() {
    queue_.stop();
    join();
  }

  // Runs encode(publish) on a thread of its own, where publish(chunk) hands
  // a chunk to the queue and answers false once the writer has stopped. False
  // when no thread can be had: the caller then encodes on its own thread.
  template <class Encode>
  bool start(Encode encode) {
    try {
      thread_ = std::thread([this, encode = std::move(encode)]() mutable {
        bool failed = false;
        try {
          encode([this](Chunk& chunk) { return queue_.publish(chunk); });
        } catch (...) {
          failed = true;
        }
        queue_.finish(failed);
      });
    } catch (...) {
      return false;
    }
    return true;
  }

  ChunkQueue<Chunk>& queue() { return queue_; }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  ChunkQueue<Chunk> queue_;
  std::thread thread_;
};

}  // namespace vexlin
