/*
 * Implements PropertyMap as a vector of key/value pairs searched linearly, and the make_node
 * helper. set keeps keys unique by replacing a value in place, and merge_from goes through set.
 */
#include "core/graph/node.h"

#include <algorithm>

namespace vexlin {

void PropertyMap::set(std::string key, std::string value) {
  for (auto& [k, v] : entries_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::string* PropertyMap::get(std::string_view key) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) return &v;
  }
  return nullptr;
}

void PropertyMap::merge_from(const PropertyMap& other) {
  for (const auto& [k, v] : other.entries_) set(k, v);
}

// Order does not matter: the sizes must match and each entry's key must give the same value in
// other, so {a:1,b:2} equals {b:2,a:1}.
bool PropertyMap::operator==(const PropertyMap& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    const std::string* v = other.get(e.first);
    return v != nullptr && *v == e.second;
  });
}

Node make_node(NodeLabel label, std::string name, std::string qualified_name,
               std::optional<std::string> file_path, uint32_t line_start, uint32_t line_end) {
  Node node;
  node.label = label;
  node.name = std::move(name);
  node.qualified_name = std::move(qualified_name);
  node.file_path = std::move(file_path);
  node.line_start = line_start;
  node.line_end = line_end;
  return node;
}

}  // namespace vexlin
