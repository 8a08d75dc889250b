#include "core/store/graph_writer.h"

#include <malloc.h>

#include <utility>
#include <vector>

#include "core/base/background_task.h"
#include "core/store/edge_tables.h"
#include "core/store/node_tables.h"
#include "core/store/record_codec.h"

namespace vexlin {

Status write_graph_tables(TableTarget& target, const TableHandles& tables,
                          const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                          std::vector<Edge>* release_edges, std::vector<Node>* release_nodes,
                          NodeTableOrders* orders) {
  // The node tables come first; a released node vector is then freed while
  // the edge tables add their pages, which would otherwise pile up on top of
  // every node record. Freeing a million nodes takes a while, so another
  // thread does it beside the edge tables.
  BackgroundTask release;
  auto write_nodes_then_release = [&]() -> Status {
    VEXLIN_TRY_STATUS(
        write_node_tables(target, tables, nodes, orders != nullptr ? orders->impl() : nullptr));
    if (release_nodes != nullptr) {
      NodeTableOrders spent_orders;
      if (orders != nullptr) spent_orders = std::move(*orders);
      release.start([released = std::exchange(*release_nodes, {}),
                     spent_orders = std::move(spent_orders)]() mutable {
        spent_orders = NodeTableOrders();
        // Node texts were made on the extraction threads, whose arenas keep
        // what is freed; hand it back too. Worth its milliseconds only for
        // a large graph.
        constexpr size_t kTrimAboveNodes = 20'000;
        const size_t count = released.size();
        std::vector<Node>().swap(released);
        if (count > kTrimAboveNodes) malloc_trim(0);
      });
    }
    return Status::ok_status();
  };
  uint64_t max_id = 0;
  if (ids_are_dense(edges, &max_id)) {
    // Compacted first, so that a released Edge vector is gone before any page
    // is added.
    CompactEdges compact = compact_edges(edges, release_edges);
    if (release_edges != nullptr) std::vector<Edge>().swap(*release_edges);
    // The encoders start after the node tables: started before, their
    // queues and arrays would add to the peak while the node pages pile up.
    VEXLIN_TRY_STATUS(write_nodes_then_release());
    return write_dense_edge_tables(target, tables, std::move(compact), max_id);
  }

  VEXLIN_TRY_STATUS(write_nodes_then_release());

  // Sparse ids (far beyond the graph's size): sort the key texts themselves.
  return write_sparse_edge_tables(target, tables, edges);
}

uint64_t estimate_graph_bytes(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
  // Per entry: the value, its key, and LMDB's node header and page slack.
  constexpr uint64_t kEntryOverhead = 48;
  uint64_t total = 0;
  for (const Node& n : nodes) {
    const uint64_t qn = n.qualified_name.size();
    total += encoded_node_size(n) + qn;                      // nodes
    total += 20 + qn;                                        // node_by_id
    total += 11 + n.name.size() + qn;                        // nodes_by_label
    if (n.file_path) total += n.file_path->size() + 8 + qn;  // nodes_by_file
    total += 4 * kEntryOverhead;
  }
  for (const Edge& e : edges) {
    constexpr uint64_t kKey = 8 + 56;  // edge key text with its length prefix
    total += encoded_edge_size(e) + kKey + 2 * (kKey + 20) + 3 * kEntryOverhead;
  }
  return total;
}

}  // namespace vexlin
