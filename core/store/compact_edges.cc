/*
 * Turns edges with dense ids into 24-byte records, with a side vector holding any edge that
 * carries properties, and encodes values and keys from those records using id texts formatted
 * once. compact_edges must run first: encode_rec finds each full edge through the 1-based index it
 * stored.
 */
#include "core/store/compact_edges.h"

#include <algorithm>
#include <optional>

#include "core/store/keys.h"
#include "core/store/record_codec.h"

namespace vexlin {

bool ids_are_dense(const std::vector<Edge>& edges, uint64_t* max_id) {
  uint64_t max = 0;
  for (const Edge& e : edges) max = std::max({max, e.source_id, e.target_id});
  *max_id = max;
  // The grouping arrays have max+2 entries, so max is held to a few times the edge count (10 edges
  // allow ids up to 4136), and positions must fit in uint32.
  return max <= kMaxDenseId && max <= 4 * (edges.size() + 1024) && edges.size() < (1ull << 32) - 1;
}

std::array<uint8_t, kEdgeTypeCount> type_text_ranks() {
  std::array<uint8_t, kEdgeTypeCount> by_text;
  for (uint32_t t = 0; t < kEdgeTypeCount; ++t) by_text[t] = static_cast<uint8_t>(t);
  std::sort(by_text.begin(), by_text.end(), [](uint8_t a, uint8_t b) {
    return edge_type_constant(static_cast<EdgeType>(a)) <
           edge_type_constant(static_cast<EdgeType>(b));
  });
  std::array<uint8_t, kEdgeTypeCount> rank{};
  // Inverts the sorted permutation: by_text[i] is the type at text position i, so rank[type] is
  // that position.
  for (uint32_t i = 0; i < kEdgeTypeCount; ++i) rank[by_text[i]] = static_cast<uint8_t>(i);
  return rank;
}

CompactEdges compact_edges(const std::vector<Edge>& edges, std::vector<Edge>* release) {
  CompactEdges c;
  c.recs.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    EdgeRec r{static_cast<uint32_t>(e.source_id), static_cast<uint32_t>(e.target_id),
              e.confidence.value_or(0.0),         0,
              static_cast<uint8_t>(e.edge_type),  e.confidence.has_value()};
    if (!e.properties.empty()) {
      // Release is the same vector as edges, so index i names the same edge.
      c.full.push_back(release != nullptr ? std::move((*release)[i]) : e);
      // The size after the push is 1 + index, which keeps 0 free for "no properties".
      r.with_properties = static_cast<uint32_t>(c.full.size());
    }
    c.recs.push_back(r);
  }
  return c;
}

void encode_rec(const CompactEdges& c, const EdgeRec& r, std::string* out) {
  if (r.with_properties != 0) {
    encode_edge(c.full[r.with_properties - 1], out);
    return;
  }
  encode_plain_edge(r.source_id, r.target_id, static_cast<EdgeType>(r.edge_type),
                    r.has_confidence ? std::optional<double>(r.confidence) : std::nullopt, out);
}

size_t format_edge_key(const EdgeRec& e, const IdTexts& ids, char* out) {
  char* end =
      write_edge_key(out, ids[e.source_id], ids[e.target_id], static_cast<EdgeType>(e.edge_type));
  return static_cast<size_t>(end - out);
}

void encode_edge_list(const PackedLists& lists, const IdTexts& ids, uint64_t id, bool by_target,
                      std::string* out) {
  // Begin has max_id + 2 entries, so id + 1 is in range for every id up to max_id.
  const uint32_t first = lists.begin[id], last = lists.begin[id + 1];
  const std::string_view near = ids[id];
  // The value is the edge count, then each key prefixed with its length.
  append_u64_le(last - first, out);
  for (uint32_t i = first; i < last; ++i) {
    // Unpacks the (far id << 8) | type form built by pack_lists.
    const std::string_view far = ids[lists.values[i] >> 8];
    const EdgeType type = static_cast<EdgeType>(lists.values[i] & 0xff);
    const std::string_view source = by_target ? far : near;
    const std::string_view target = by_target ? near : far;
    append_u64_le(edge_key_size(source, target, type), out);
    append_edge_key(*out, source, target, type);
  }
}

}  // namespace vexlin
