// Keys gathered for one table before it is written: a batch of (key, item
// position) pairs sorted into the table's byte order, so that the puts
// append, and an arena that packs many small key texts into one buffer.
// Used by the node tables and the edge tables over sparse ids.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlin {

// A key and the position of the item (node, edge, group) it belongs to.
struct BatchEntry {
  std::string_view key;
  size_t index;
};

// Ascending key order; equal keys keep item order, so the later item is
// written last and its value is the one that stays.
inline void sort_batch(std::vector<BatchEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const BatchEntry& a, const BatchEntry& b) {
    int c = a.key.compare(b.key);
    return c < 0 || (c == 0 && a.index < b.index);
  });
}

// Many small keys packed into one buffer; no allocation per key.
class KeyArena {
 public:
  void reserve(size_t keys, size_t bytes) {
    ends_.reserve(keys);
    bytes_.reserve(bytes);
  }
  void append(std::string_view part) { bytes_.append(part); }
  void end_key() { ends_.push_back(bytes_.size()); }
  size_t size() const { return ends_.size(); }
  std::string_view key(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  std::vector<BatchEntry> sorted_entries() const {
    std::vector<BatchEntry> entries;
    entries.reserve(size());
    for (size_t i = 0; i < size(); ++i) entries.push_back({key(i), i});
    sort_batch(entries);
    return entries;
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

}  // namespace vexlin
