// Stored nodes and edges read in place: every field checked exactly as the
// full decoders check it (same order, same messages), the texts left as views
// into the stored bytes. Full scans hand these to their callers, so a query
// that looks at a few fields of every record copies nothing, and one that
// keeps a record decodes it in full from `encoded`.
//
// The views point into the read snapshot (LMDB's memory map) and are valid
// only while the scan callback that received them runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/graph/labels.h"

namespace vexlin {

struct NodeView {
  uint64_t id = 0;
  NodeLabel label = NodeLabel::kProject;
  std::string_view name;
  std::string_view qualified_name;
  std::optional<std::string_view> file_path;
  uint32_t line_start = 0;
  uint32_t line_end = 0;
  std::string_view properties;  // the encoded map (count, then entries), checked
  std::string_view encoded;     // the whole stored value, for decode_node
};

struct EdgeView {
  uint64_t source_id = 0;
  uint64_t target_id = 0;
  EdgeType edge_type = EdgeType::kContainsFile;
  std::optional<double> confidence;
  std::string_view properties;  // the encoded map, checked
  std::string_view encoded;     // the whole stored value, for decode_edge
};

}  // namespace vexlin
