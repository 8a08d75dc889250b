// Cooperative interruption of a long call (an index run). The caller installs
// a poll for the duration of the call on its own thread; the stages ask
// interrupt_requested() between steps, and the worker pool asks it while it
// waits, then stops handing out new items. Once the poll has answered yes the
// answer stays yes until the scope ends, so every later check agrees.
//
// Thread use: the poll is per thread (the calling thread of the run); worker
// threads never see it and never call it.
#pragma once

#include <functional>

namespace vexlin {

class ScopedInterruptPoll {
 public:
  explicit ScopedInterruptPoll(std::function<bool()> poll);
  ~ScopedInterruptPoll();
  ScopedInterruptPoll(const ScopedInterruptPoll&) = delete;
  ScopedInterruptPoll& operator=(const ScopedInterruptPoll&) = delete;
};

// False when no poll is installed on this thread.
bool interrupt_requested();

}  // namespace vexlin
