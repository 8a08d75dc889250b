// StageTimes: an optional record of how long each stage of a run took, for
// benchmarks. Runs take a nullable pointer and record nothing when it is null.
#pragma once

#include <time.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vexlin {

class StageTimes {
 public:
  using Clock = std::chrono::steady_clock;

  // Records the time since the previous mark (or since construction), and
  // the CPU time all threads of the process used meanwhile: their ratio
  // tells how many cores a stage kept busy.
  void mark(std::string stage) {
    auto now = Clock::now();
    const double cpu = process_cpu();
    entries_.emplace_back(std::move(stage), std::chrono::duration<double>(now - last_).count());
    cpu_.push_back(cpu - last_cpu_);
    last_ = now;
    last_cpu_ = cpu;
  }
  void restart() {
    last_ = Clock::now();
    last_cpu_ = process_cpu();
  }
  const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }
  // CPU seconds per entry, in the same order.
  const std::vector<double>& cpu_seconds() const { return cpu_; }

 private:
  static double process_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  Clock::time_point last_ = Clock::now();
  double last_cpu_ = process_cpu();
  std::vector<std::pair<std::string, double>> entries_;
  std::vector<double> cpu_;
};

// Marks when times is not null.
inline void mark_stage(StageTimes* times, const char* stage) {
  if (times != nullptr) times->mark(stage);
}

}  // namespace vexlin
