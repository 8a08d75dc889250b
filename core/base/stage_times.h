// StageTimes: an optional record of how long each stage of a run took, for
// benchmarks. Runs take a nullable pointer and record nothing when it is null.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vexlin {

class StageTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the time since the previous mark (or since construction).
  void mark(std::string stage) {
    auto now = Clock::now();
    entries_.emplace_back(std::move(stage), std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  void restart() { last_ = Clock::now(); }
  const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }

 private:
  Clock::time_point last_ = Clock::now();
  std::vector<std::pair<std::string, double>> entries_;
};

// Marks when times is not null.
inline void mark_stage(StageTimes* times, const char* stage) {
  if (times != nullptr) times->mark(stage);
}

}  // namespace vexlin
