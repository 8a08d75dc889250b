// How far the index run of this process has got, for a display drawn by
// another thread while the run holds no interpreter lock. Written by the run
// (the stage, on its calling thread) and by the workers (one count per file
// read); read at any time by anyone. Plain relaxed atomics: a display that
// is a moment late is fine, a lock on the workers' path is not.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexlin {

struct RunProgress {
  // A string literal naming the stage under way, or nullptr between runs.
  std::atomic<const char*> stage{nullptr};
  std::atomic<uint64_t> files_total{0};
  std::atomic<uint64_t> files_read{0};

  void start_stage(const char* name) { stage.store(name, std::memory_order_relaxed); }
  void reset() {
    stage.store(nullptr, std::memory_order_relaxed);
    files_total.store(0, std::memory_order_relaxed);
    files_read.store(0, std::memory_order_relaxed);
  }
};

// The one record of this process (each extension module has its own copy).
inline RunProgress& run_progress() {
  static RunProgress progress;
  return progress;
}

}  // namespace vexlin
