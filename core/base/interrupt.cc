/*
 * Keeps each thread's poll behind a thread-local pointer that the scope object creates and
 * deletes.
 */
#include "core/base/interrupt.h"

#include <utility>

namespace vexlin {
namespace {

struct PollState {
  std::function<bool()> poll;
  bool fired = false;
};

thread_local PollState* t_state = nullptr;

}  // namespace

ScopedInterruptPoll::ScopedInterruptPoll(std::function<bool()> poll) {
  t_state = new PollState{std::move(poll), false};
}

ScopedInterruptPoll::~ScopedInterruptPoll() {
  delete t_state;
  t_state = nullptr;
}

bool interrupt_requested() {
  PollState* state = t_state;
  if (state == nullptr) return false;
  // Calls poll only until its first yes; after that the cached answer is returned without polling
  // again.
  if (!state->fired && state->poll) state->fired = state->poll();
  return state->fired;
}

}  // namespace vexlin
