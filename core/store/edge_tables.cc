/*
 * Writes the three edge tables for edges with arbitrary ids by building every edge's key text once
 * and sorting texts. Key i of the shared arena belongs to edge i. The "edges" table is written in
 * sorted key order. Each list table groups edges by one end's id and stores, per id, that group's
 * edge keys. Both list tables reuse the same arena, so it must be complete before any table is
 * written.
 */
#include "core/store/edge_tables.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/store/key_batch.h"
#include "core/store/keys.h"
#include "core/store/record_codec.h"

namespace vexlin {
namespace {

Status write_edges(TableTarget& target, MDB_dbi dbi, const std::vector<Edge>& edges,
                   const KeyArena& edge_keys) {
  std::vector<BatchEntry> entries = edge_keys.sorted_entries();
  return write_encoded(target, dbi, edges, entries,
                       [](const Edge& e, std::string* out) { encode_edge(e, out); });
}

// "edges_by_source" / "edges_by_target": per node id (decimal), the keys of
// its edges in graph order. end_of(edge) picks the source or the target.
template <class EndOf>
Status write_edge_lists(TableTarget& target, MDB_dbi dbi, const std::vector<Edge>& edges,
                        const KeyArena& edge_keys, EndOf end_of) {
  struct Incidence {
    uint64_t node;
    size_t edge;
  };
  std::vector<Incidence> incidences;
  incidences.reserve(edges.size());
  // Sorting by (node, edge position) makes each node's edges contiguous and in graph order; e.g.
  // sources 5,3,5 give (3,1),(5,0),(5,2).
  for (size_t i = 0; i < edges.size(); ++i) incidences.push_back({end_of(edges[i]), i});
  std::sort(incidences.begin(), incidences.end(), [](const Incidence& a, const Incidence& b) {
    return a.node < b.node || (a.node == b.node && a.edge < b.edge);
  });
  // One group per node; the stored key order is the decimal text's order.
  std::vector<size_t> group_begin;
  KeyArena group_keys;
  for (size_t i = 0; i < incidences.size(); ++i) {
    // Group n's key is key n in group_keys, so a sorted entry's index finds its range in
    // group_begin.
    if (i == 0 || incidences[i].node != incidences[i - 1].node) {
      group_begin.push_back(i);
      group_keys.append(IdKey(incidences[i].node).text());
      group_keys.end_key();
    }
  }
  // End sentinel: the last group's range also ends at group_begin[g.index + 1].
  group_begin.push_back(incidences.size());
  // Numeric and text order differ ("10" sorts before "9"), so the groups are re-sorted by key
  // text.
  std::vector<BatchEntry> groups = group_keys.sorted_entries();
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::vector<std::string_view> keys;
  std::string value;
  for (const BatchEntry& g : groups) {
    keys.clear();
    for (size_t i = group_begin[g.index]; i < group_begin[g.index + 1]; ++i) {
      keys.push_back(edge_keys.key(incidences[i].edge));
    }
    value.clear();
    encode_text_list(keys, &value);
    VEXLIN_TRY_STATUS(writer.put(g.key, value));
  }
  return Status::ok_status();
}

}  // namespace

Status write_sparse_edge_tables(TableTarget& target, const TableHandles& tables,
                                const std::vector<Edge>& edges) {
  KeyArena edge_keys;
  edge_keys.reserve(edges.size(), edges.size() * 24);
  for (const Edge& e : edges) {
    append_edge_key(edge_keys, IdKey(e.source_id).text(), IdKey(e.target_id).text(), e.edge_type);
    // Closing a key per edge keeps key(i) aligned with edges[i], which write_edge_lists relies on.
    edge_keys.end_key();
  }
  // Tables are written one after another; the first failing status is returned and the later
  // tables are skipped.
  VEXLIN_TRY_STATUS(write_edges(target, tables[kEdgesTable], edges, edge_keys));
  VEXLIN_TRY_STATUS(write_edge_lists(target, tables[kEdgesBySourceTable], edges, edge_keys,
                                     [](const Edge& e) { return e.source_id; }));
  VEXLIN_TRY_STATUS(write_edge_lists(target, tables[kEdgesByTargetTable], edges, edge_keys,
                                     [](const Edge& e) { return e.target_id; }));
  return Status::ok_status();
}

}  // namespace vexlin
