// The four node tables ("nodes", "node_by_id", "nodes_by_label",
// "nodes_by_file") written from a graph's nodes, each in its key order so
// that the puts append. Sorting the keys is most of what these tables cost
// and needs no transaction, so the orders can be made ahead, on another
// thread (NodeTableOrders).
#pragma once

#include <memory>
#include <vector>

#include "core/base/result.h"
#include "core/graph/code_graph.h"
#include "core/store/schema.h"
#include "core/store/table_io.h"

namespace vexlin {

// The sorted key orders of the four node tables, made from one graph's
// nodes. Sorting them is most of what the node tables cost and needs no
// transaction, so an index run sorts them beside its last passes once its
// nodes are final. They point into the nodes' texts: a write uses them only
// for the very nodes they were made from, unchanged since
// (CodeGraph::node_changes), and otherwise sorts afresh.
class NodeTableOrders {
 public:
  NodeTableOrders();
  ~NodeTableOrders();
  NodeTableOrders(NodeTableOrders&&) noexcept;
  NodeTableOrders& operator=(NodeTableOrders&&) noexcept;

  // Empty (and never current) when memory ran out.
  static NodeTableOrders sort(const CodeGraph& graph);
  // True when made from the graph's nodes as they are now.
  bool current_for(const CodeGraph& graph) const;

  struct Impl;
  const Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes the four node tables. sorted, when given and made from these very
// nodes, spares the sorting; otherwise the index orders are sorted on
// another thread while this one writes the "nodes" table.
Status write_node_tables(TableTarget& target, const TableHandles& tables,
                         const std::vector<Node>& nodes, const NodeTableOrders::Impl* sorted);

}  // namespace vexlin
