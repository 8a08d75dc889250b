#include "core/extract/worker_pool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/interrupt.h"

namespace vexlin {
namespace {

class Pool {
 public:
  explicit Pool(size_t workers) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { worker_loop(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for; with none the caller does the work
      }
    }
  }

  ~Pool() {
    std::lock_guard<std::mutex> call(call_mu_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  size_t size() const { return threads_.size(); }

  bool run(size_t n, const std::function<void(size_t)>& task) {
    if (n == 0) return true;
    std::lock_guard<std::mutex> call(call_mu_);
    Job job{&task, n};
    if (threads_.empty()) {
      work_on(job, true);
      return job.done.load() == n;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      job_ = &job;
      ++generation_;
    }
    work_cv_.notify_all();
    std::unique_lock<std::mutex> lock(mu_);
    // Done means every item was finished or skipped and no worker still
    // holds &job. The wait wakes now and then to let the caller's interrupt
    // poll run (it must run on this thread).
    bool stopped = false;
    while (!(job.finished() && active_ == 0)) {
      done_cv_.wait_for(lock, std::chrono::milliseconds(50));
      if (!stopped && !job.finished()) {
        lock.unlock();
        stopped = interrupt_requested();
        if (stopped) job.stop();
        lock.lock();
      }
    }
    job_ = nullptr;
    return job.done.load() == n;
  }

 private:
  struct Job {
    const std::function<void(size_t)>* task;
    size_t n;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::atomic<size_t> skipped{0};
    std::atomic<bool> stopping{false};

    bool finished() const { return done.load() + skipped.load() >= n; }
    // Items not yet handed out are counted as skipped, once.
    void stop() {
      stopping.store(true);
      size_t taken = next.exchange(n);
      if (taken < n) skipped.fetch_add(n - taken);
    }
  };

  // On the caller's own thread (no workers) the interrupt poll is asked
  // between items.
  static void work_on(Job& job, bool on_caller = false) {
    for (;;) {
      if (on_caller && interrupt_requested()) {
        job.stop();
        return;
      }
      size_t i = job.next.fetch_add(1);
      if (i >= job.n) return;
      try {
        (*job.task)(i);
      } catch (...) {
        // Nothing may leave a worker thread; the item keeps its initial result.
      }
      job.done.fetch_add(1);
    }
  }

  void worker_loop() {
    std::unique_lock<std::mutex> lock(mu_);
    // Every worker is started by the constructor, before the first call, so
    // it has seen generation 0 whenever it gets the lock for the first time.
    uint64_t seen = 0;
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || (job_ != nullptr && generation_ != seen); });
      if (stopping_) return;
      seen = generation_;
      Job* job = job_;
      ++active_;
      lock.unlock();
      work_on(*job);
      lock.lock();
      if (--active_ == 0) done_cv_.notify_all();
    }
  }

  std::mutex call_mu_;  // one call at a time
  std::mutex mu_;       // guards everything below
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  Job* job_ = nullptr;
  uint64_t generation_ = 0;
  size_t active_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

size_t default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::mutex g_pool_mu;
// Guarded by g_pool_mu. Never destroyed: at process exit the workers simply
// stop with the process instead of being joined from a static destructor.
std::shared_ptr<Pool>& g_pool = *new std::shared_ptr<Pool>();
bool g_fork_handlers_installed = false;

void before_fork() { g_pool_mu.lock(); }
void after_fork_in_parent() { g_pool_mu.unlock(); }
void after_fork_in_child() {
  // The child has none of the pool's threads, so the pool can be neither used
  // nor destroyed (joining would wait for threads that do not exist): it is
  // abandoned, and the next call builds a new one.
  if (g_pool) new std::shared_ptr<Pool>(std::move(g_pool));  // deliberately leaked
  g_pool_mu.unlock();
}

// Callers hold g_pool_mu.
void install_fork_handlers() {
  if (g_fork_handlers_installed) return;
  g_fork_handlers_installed = true;
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

std::shared_ptr<Pool> current_pool() {
  std::lock_guard<std::mutex> lock(g_pool_mu);
  install_fork_handlers();
  if (!g_pool) g_pool = std::make_shared<Pool>(default_workers());
  return g_pool;
}

}  // namespace

bool parallel_for(size_t n, const std::function<void(size_t)>& task) {
  std::shared_ptr<Pool> pool = current_pool();
  return pool->run(n, task);
}

size_t worker_count() { return current_pool()->size(); }

void set_worker_count(size_t workers) {
  auto fresh = std::make_shared<Pool>(workers == 0 ? default_workers() : workers);
  std::shared_ptr<Pool> old;
  {
    std::lock_guard<std::mutex> lock(g_pool_mu);
    install_fork_handlers();
    old = std::exchange(g_pool, std::move(fresh));
  }
  // The old pool stops once its last running call (which holds a reference)
  // has finished.
}

}  // namespace vexlin
