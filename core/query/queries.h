// The read-only questions over one stored graph. Each takes an open Store
// (the caller opens it from db_path and releases it when the call ends),
// except detect_changes and the catalogue functions, which manage their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/graph/labels.h"
#include "core/query/records.h"
#include "core/store/store.h"

namespace vexlin {

struct SearchParams {
  std::string query;
  std::optional<NodeLabel> label;
  std::optional<std::string> name_pattern;
  std::optional<std::string> relationship;
  std::optional<uint32_t> limit;  // absent: 50
  std::optional<uint32_t> max_degree;
  bool exclude_entry_points = false;
};

Result<std::vector<Node>> search_nodes(Store& store, const SearchParams& params);

Result<std::vector<TraceStep>> trace_path(Store& store, std::string_view from_qn,
                                          std::string_view to_qn, uint32_t max_depth);

Result<std::vector<TraceStep>> trace_fan(Store& store, std::string_view qualified_name,
                                         std::string_view direction, uint32_t depth);

Result<std::vector<TraceStep>> trace_fan_with_body(Store& store, std::string_view function_name,
                                                   std::string_view repo_path,
                                                   std::string_view direction, uint32_t depth,
                                                   bool include_body);

Result<std::optional<Snippet>> get_snippet(Store& store, std::string_view qualified_name,
                                           std::string_view repo_path, uint32_t context_lines);

Result<Architecture> get_architecture(Store& store, std::string_view project);

// Opens the store at db_path itself.
Result<std::vector<FileChange>> detect_changes(const std::string& db_path,
                                               std::string_view repo_path);

}  // namespace vexlin
