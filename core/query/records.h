// Result records of the queries, rendered as JSON at the Python boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/node.h"

namespace vexlin {

struct TraceStep {
  Node node;
  std::optional<Edge> edge;  // absent for the first step
  uint32_t depth = 0;
  std::optional<std::string> body;  // the JSON key is omitted when absent
};

struct IndexStatus {
  bool indexed = false;
  std::optional<std::string> project_name;  // always absent
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
};

struct ProjectEntry {
  std::string name;
  std::string db_path;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
};

struct GraphSchema {
  std::vector<std::string> node_labels;
  std::vector<std::string> edge_types;
  uint64_t node_count = 0;
  uint64_t edge_count = 0;
};

struct Architecture {
  std::string project_name;
  std::vector<std::string> languages;
  std::vector<std::string> top_files;
  std::vector<std::string> entry_points;
  std::vector<std::string> packages;
  std::string summary;
};

struct Snippet {
  std::string qualified_name;
  std::string file_path;
  uint32_t line_start = 0;
  uint32_t line_end = 0;
  std::string content;
  std::string language;
};

struct CodeHit {
  std::string file_path;
  uint32_t line = 0;
  std::string content;
  std::optional<std::string> enclosing_function;
  double score = 0;
};

struct FileChange {
  std::string path;
  std::string change_type;  // "added", "modified", "deleted"
};

}  // namespace vexlin
