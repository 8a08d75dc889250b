// The byte order of node ids written in decimal, without sorting any text.
//
// Ids appear in keys as decimal text, and tables are ordered by the bytes of
// their keys, so "10" sorts before "9". Over the ids 0..max this order is a
// walk of the decimal trie (root 0, then 1..9, each with the children
// 10v..10v+9):
//
//   * a key that is the id alone ("node_by_id", "edges_by_source",
//     "edges_by_target") sorts a prefix first: pre-order, 1, 10, 100, 11, 2;
//   * an id followed by ':' (the two ids of an edge key) sorts every
//     extension first, since ':' follows the digits: post-order,
//     10:, 11:, 1:, 2:.
//
// The graph writer walks these orders over a dense id range to emit keys
// already sorted. Depth is at most 20 (the digits of a 64-bit id).
#pragma once

#include <cstdint>
#include <vector>

namespace vexlin {

// Calls fn(id) for every id in 0..max in the byte order of "id" (pre-order)
// or of "id:" (post-order).
template <class Fn>
void for_each_id_in_text_order(uint64_t max, bool colon_terminated, Fn&& fn) {
  auto visit = [&](auto& self, uint64_t id) -> void {
    if (!colon_terminated) fn(id);
    // Children 10*id .. 10*id+9, none of which exists past max (and 0 has
    // none: decimal text has no leading zeros).
    if (id != 0 && id <= max / 10) {
      const uint64_t first = id * 10;
      for (uint64_t child = first; child <= first + 9 && child <= max; ++child) self(self, child);
    }
    if (colon_terminated) fn(id);
  };
  for (uint64_t root = 0; root <= 9 && root <= max; ++root) visit(visit, root);
}

// rank[id] = position of "id:" among all "k:" for k in 0..max.
inline std::vector<uint32_t> colon_ranks(uint64_t max) {
  std::vector<uint32_t> rank(max + 1);
  uint32_t next = 0;
  for_each_id_in_text_order(max, /*colon_terminated=*/true,
                            [&](uint64_t id) { rank[id] = next++; });
  return rank;
}

}  // namespace vexlin
