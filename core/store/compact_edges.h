// The edges of a graph whose ids are dense, in the compact form the edge
// tables are written from.
//
// When every id an edge names is small (at most a few times the number of
// nodes and edges, as the pipeline's counter makes them), the edge tables are
// written without sorting any text:
//   * edges are bucketed by source id with a stable counting sort, so each
//     bucket is that source's edges in graph order: the "edges_by_source"
//     list, emitted in the pre-order of the ids (decimal_order.h);
//   * within a bucket, sorting by (rank of "target:", rank of the type text)
//     and visiting the buckets in the post-order of "source:" gives the exact
//     byte order of the "edges" keys;
//   * the same counting sort by target gives "edges_by_target".
// Keys are formatted on the fly into small buffers; no key text is kept.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/node.h"
#include "core/store/keys.h"

namespace vexlin {

constexpr uint64_t kMaxDenseId = (1ull << 31) - 1;

// True when every id the edges name is at most kMaxDenseId and a few times
// their number; *max_id is the largest id either way.
bool ids_are_dense(const std::vector<Edge>& edges, uint64_t* max_id);

// Position of each type's constant text in byte order.
std::array<uint8_t, kEdgeTypeCount> type_text_ranks();

// The edges as the dense path works on them: 24 bytes each instead of an
// Edge's 64, so that an index run can free its Edge vector before the
// database's pages pile up. Edges with properties (rare) keep a full copy on
// the side, which encodes them.
struct EdgeRec {
  uint32_t source_id;
  uint32_t target_id;
  double confidence;
  uint32_t with_properties;  // 0: none; else 1 + index into CompactEdges::full
  uint8_t edge_type;         // EdgeType position
  bool has_confidence;
};
static_assert(sizeof(EdgeRec) == 24);

struct CompactEdges {
  std::vector<EdgeRec> recs;
  std::vector<Edge> full;
};

// Ids must be dense (below 2^31). With release (the same vector as edges),
// edges with properties are moved instead of copied.
CompactEdges compact_edges(const std::vector<Edge>& edges, std::vector<Edge>* release);

// Edges without properties (most) are encoded from their compact fields,
// without building an Edge.
void encode_rec(const CompactEdges& c, const EdgeRec& r, std::string* out);

// Edges grouped by one end's id with a stable counting sort: for the id v,
// a value per edge (value_of(position, edge)), in graph order, at
// values[begin[v] .. begin[v + 1]).
template <class T>
struct GroupedById {
  std::vector<uint32_t> begin;
  std::vector<T> values;
};

template <class T, class IdOf, class ValueOf>
GroupedById<T> group_by_id(const std::vector<EdgeRec>& edges, uint64_t max_id, IdOf id_of,
                           ValueOf value_of) {
  GroupedById<T> g;
  g.begin.assign(max_id + 2, 0);
  for (const EdgeRec& e : edges) ++g.begin[id_of(e) + 1];
  for (uint64_t v = 1; v < g.begin.size(); ++v) g.begin[v] += g.begin[v - 1];
  g.values.resize(edges.size());
  std::vector<uint32_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (size_t i = 0; i < edges.size(); ++i)
    g.values[fill[id_of(edges[i])]++] = value_of(i, edges[i]);
  return g;
}

// Edge positions grouped by source.
using Buckets = GroupedById<uint32_t>;

// The decimal text of every id 0..max, formatted once: each id is written
// into three keys per edge it ends.
class IdTexts {
 public:
  explicit IdTexts(uint64_t max) : text_((max + 1) * kWidth), length_(max + 1) {
    for (uint64_t id = 0; id <= max; ++id) {
      const IdKey key(id);
      std::memcpy(&text_[id * kWidth], key.text().data(), key.text().size());
      length_[id] = static_cast<uint8_t>(key.text().size());
    }
  }
  std::string_view operator[](uint64_t id) const {
    return std::string_view(&text_[id * kWidth], length_[id]);
  }

 private:
  static constexpr size_t kWidth = 10;  // ids here stay below 2^31
  std::vector<char> text_;
  std::vector<uint8_t> length_;
};

// Writes "source:target:TYPE" into out; at most 10 + 1 + 10 + 1 + 15 bytes.
size_t format_edge_key(const EdgeRec& e, const IdTexts& ids, char* out);
constexpr size_t kMaxEdgeKey = 64;

// One table's lists in compact form: for each id, the far ends and types of
// its edges, each packed as (far id << 8) | type. Built with one sequential
// pass over the edges, so encoding the lists never chases edges scattered in
// memory.
using PackedLists = GroupedById<uint64_t>;

template <class NearOf, class FarOf>
PackedLists pack_lists(const std::vector<EdgeRec>& edges, uint64_t max_id, NearOf near_of,
                       FarOf far_of) {
  return group_by_id<uint64_t>(edges, max_id, near_of, [&](size_t, const EdgeRec& e) {
    return (static_cast<uint64_t>(far_of(e)) << 8) | static_cast<uint64_t>(e.edge_type);
  });
}

// Appends the "edges_by_source" (far end = target) or "edges_by_target"
// (far end = source) value of one id: the keys of its edges in graph order.
void encode_edge_list(const PackedLists& lists, const IdTexts& ids, uint64_t id, bool by_target,
                      std::string* out);

}  // namespace vexlin
