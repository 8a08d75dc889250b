// The graph records: Node and Edge, fields in their declared order (the order
// of JSON keys and of stored fields), and the PropertyMap both carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/graph/labels.h"

namespace vexlin {

// Text-to-text attributes. Kept as a small vector of pairs: most maps are empty
// or hold one or two entries, and an empty one costs no allocation. Callers
// must not rely on the order of entries.
class PropertyMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Inserts or replaces.
  void set(std::string key, std::string value);
  const std::string* get(std::string_view key) const;
  // Adds every entry of other; a key present in both takes other's value.
  void merge_from(const PropertyMap& other);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  // For decoders: appends without checking for duplicates.
  void append_raw(std::string key, std::string value) {
    entries_.emplace_back(std::move(key), std::move(value));
  }
  void reserve(size_t n) { entries_.reserve(n); }
  bool operator==(const PropertyMap& other) const;

 private:
  std::vector<Entry> entries_;
};

struct Node {
  uint64_t id = 0;  // 0: not assigned yet; never in a finished graph
  NodeLabel label = NodeLabel::kProject;
  std::string name;
  std::string qualified_name;
  std::optional<std::string> file_path;
  uint32_t line_start = 0;
  uint32_t line_end = 0;
  PropertyMap properties;

  bool operator==(const Node&) const = default;
};

struct Edge {
  uint64_t source_id = 0;
  uint64_t target_id = 0;
  EdgeType edge_type = EdgeType::kContainsFile;
  std::optional<double> confidence;
  PropertyMap properties;

  bool operator==(const Edge&) const = default;
};

// The convenience constructor for new nodes: id 0, no properties.
Node make_node(NodeLabel label, std::string name, std::string qualified_name,
               std::optional<std::string> file_path, uint32_t line_start, uint32_t line_end);

}  // namespace vexlin
