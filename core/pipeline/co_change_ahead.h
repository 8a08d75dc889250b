// The co-change log read ahead: git's history for the co-change pass, read
// from the start of an index run on a thread of its own.
#pragma once

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "core/base/background_task.h"
#include "core/enrich/driver.h"
#include "core/enrich/git_history.h"

namespace vexlin {

// git's log for the co-change pass, read from the start of the run on a
// thread of its own instead of after the calls: the walk leaves a core free,
// and the log is counted as it arrives, with no graph needed. A run that ends
// early stops git.
class CoChangeLogAhead {
 public:
  // start false: no git run (a caller that has the pairs already).
  CoChangeLogAhead(std::string_view repo_path, bool start) {
    if (!start || !has_git_entry(repo_path)) return;
    task_.start([this, repo = std::string(repo_path)] {
      try {
        log_ = read_co_change_log(repo, &cancel_);
      } catch (const std::bad_alloc&) {
        log_ = nullptr;  // the history is a hint: no edges
      }
    });
  }
  ~CoChangeLogAhead() {
    cancel_.store(true, std::memory_order_release);
    task_.wait();
  }
  CoChangeLogAhead(const CoChangeLogAhead&) = delete;
  CoChangeLogAhead& operator=(const CoChangeLogAhead&) = delete;

  // The counted log (waiting for git), or none.
  CoChangeLogPtr take() {
    task_.wait();
    return std::move(log_);
  }

 private:
  std::atomic<bool> cancel_{false};
  CoChangeLogPtr log_;
  BackgroundTask task_;
};

}  // namespace vexlin
