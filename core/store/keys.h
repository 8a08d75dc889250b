// The key of every table, built and parsed here and nowhere else: every
// writer and reader of the database goes through these functions, so a key
// layout changes in one place. The layouts, table by table (FORMAT.md has the
// whole file):
//
//   nodes            <qualified name>
//   node_by_id       <id>                       decimal, no leading zeros
//   nodes_by_label   <Label>::<name>            Label as stored (labels.h)
//   nodes_by_file    <file path>                as the node holds it
//   edges            <source>:<target>:<TYPE>   ids decimal, TYPE as stored
//   edges_by_source  <source id>                decimal
//   edges_by_target  <target id>                decimal
//   file_hashes      <project>::<rel path>
//   projects         (no entries)
//
// Keys longer than LMDB allows are mapped on top of these (long_keys.h);
// the functions here deal in full keys only.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/graph/labels.h"

namespace vexlin {

inline constexpr char kEdgeKeySeparator = ':';
inline constexpr std::string_view kLabelKeySeparator = "::";
inline constexpr std::string_view kFileHashKeySeparator = "::";

// An id as its key text ("node_by_id", "edges_by_source", "edges_by_target",
// and the ends of an edge key), in a buffer of its own: lookups make no
// allocation.
class IdKey {
 public:
  explicit IdKey(uint64_t id)
      : length_(static_cast<size_t>(std::to_chars(buf_, buf_ + sizeof buf_, id).ptr - buf_)) {}
  std::string_view text() const { return {buf_, length_}; }

 private:
  char buf_[20];  // the longest uint64_t in decimal
  size_t length_;
};

// "nodes_by_label": the label's stored text, "::", the node's name. Out is
// anything with append(std::string_view) (a string, a key arena).
template <class Out>
void append_label_key(Out& out, NodeLabel label, std::string_view name) {
  out.append(label_text(label));
  out.append(kLabelKeySeparator);
  out.append(name);
}

// "edges": the two ids' key texts and the type's stored constant, joined by
// ':'. Out as above.
template <class Out>
void append_edge_key(Out& out, std::string_view source, std::string_view target, EdgeType type) {
  const char separator[1] = {kEdgeKeySeparator};
  out.append(source);
  out.append(std::string_view(separator, 1));
  out.append(target);
  out.append(std::string_view(separator, 1));
  out.append(edge_type_constant(type));
}

inline size_t edge_key_size(std::string_view source, std::string_view target, EdgeType type) {
  return source.size() + target.size() + edge_type_constant(type).size() + 2;
}

// The same key written into out, which has room for edge_key_size() bytes;
// answers the end of what was written.
inline char* write_edge_key(char* out, std::string_view source, std::string_view target,
                            EdgeType type) {
  for (std::string_view part :
       {source, std::string_view(&kEdgeKeySeparator, 1), target,
        std::string_view(&kEdgeKeySeparator, 1), edge_type_constant(type)}) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  return out;
}

// The source and target ids of an edge key; none when the key does not start
// with "<decimal>:<decimal>:".
inline std::optional<std::pair<uint64_t, uint64_t>> parse_edge_key_ends(std::string_view key) {
  uint64_t source = 0, target = 0;
  const char* end = key.data() + key.size();
  auto [p, ec] = std::from_chars(key.data(), end, source);
  if (ec != std::errc() || p == end || *p != kEdgeKeySeparator) return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, target);
  if (ec2 != std::errc() || q == end || *q != kEdgeKeySeparator) return std::nullopt;
  return std::make_pair(source, target);
}

// "file_hashes": the project, "::", the file's path relative to the root.
// With an empty rel_path, the prefix of every key of the project.
inline std::string file_hash_key(std::string_view project, std::string_view rel_path) {
  std::string key;
  key.reserve(project.size() + kFileHashKeySeparator.size() + rel_path.size());
  key.append(project).append(kFileHashKeySeparator).append(rel_path);
  return key;
}

}  // namespace vexlin
