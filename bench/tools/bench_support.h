// What the benchmark tools share: a failed step ends the tool with its
// message, since a benchmark that carried on would time something else.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/base/result.h"

namespace vexlin_bench {

template <class T>
T must(vexlin::Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

}  // namespace vexlin_bench
