// BackgroundTask: one piece of work run on a thread of its own, for work that
// must happen but need not hold up the caller, such as freeing a large
// structure or handing freed memory back to the system while an index run
// goes on writing. The destructor waits for the work, so it never outlives
// the scope that started it. When no thread can be started, the work runs at
// once on the caller's thread.
#pragma once

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace vexlin {

class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  ~BackgroundTask() { wait(); }

  // Waits for any earlier work first. work must not throw.
  template <class Work>
  void start(Work work) {
    wait();
    // Shared, so that the work is still here to run when the thread cannot
    // be started (std::thread has taken its callable by then).
    auto shared = std::make_shared<Work>(std::move(work));
    try {
      thread_ = std::thread([shared] { (*shared)(); });
    } catch (const std::system_error&) {
      (*shared)();
    }
  }

  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace vexlin
