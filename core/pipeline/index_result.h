// The record an index run returns: what was indexed and how long it took,
// rendered as JSON at the Python boundary.
#pragma once

#include <cstdint>
#include <string>

namespace vexlin {

struct IndexResult {
  std::string project_name;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
  uint64_t elapsed_ms = 0;
};

}  // namespace vexlin
