// The binder's bounds, shared by binding.cc and exports.cc.
#pragma once

#include <cstdint>

namespace vexlin::javascript {

// Chains of aliases, imports, re-exports and base classes are followed this
// deep; a cycle (two modules re-exporting each other, a class its own base)
// ends here too.
inline constexpr int kMaxDepth = 24;
// The steps one call's binding may take; a call that runs out binds to
// nothing (names bound many times over and star re-exports multiply).
inline constexpr uint32_t kMaxSteps = 4096;
// Steps left for the call being bound on this thread (Binder::bind sets it).
extern thread_local uint32_t t_steps_left;

inline bool out_of_steps() {
  if (t_steps_left == 0) return true;
  --t_steps_left;
  return false;
}

}  // namespace vexlin::javascript
