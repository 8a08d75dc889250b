// The whole-graph write: every table a graph fills (nodes, node_by_id,
// nodes_by_label, nodes_by_file, edges, edges_by_source, edges_by_target),
// inside one caller-owned write transaction or bulk load.
//
// How it stays fast and small: for each table in turn the keys are gathered
// (as views into the graph, or packed into one arena), sorted, written in
// ascending order so that LMDB appends, and dropped before the next table.
// Values are encoded one at a time into a reused buffer. The by-file,
// by-source and by-target lists are grouped in memory first, so each list key
// is written exactly once, with its elements in graph order. Where the graph
// repeats a key (two nodes with one label and name), the later one wins, as
// if the entries had been inserted in graph order.
//
// This file orders the write (node tables, then edge tables) and frees what
// a released graph no longer needs between them; the tables themselves are
// written by node_tables.h and edge_tables.h.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/result.h"
#include "core/graph/code_graph.h"
#include "core/store/lmdb_env.h"
#include "core/store/node_tables.h"
#include "core/store/schema.h"
#include "core/store/table_io.h"

namespace vexlin {

// Writes the graph's tables. When release_edges (release_nodes) is given, it
// must be the graph's edges (nodes) moved out of it (CodeGraph::release_edges,
// release_nodes): they are freed as soon as nothing needs them any more, the
// nodes once their four tables are written, the edges before the edge lists
// and the commit add their pages; the vectors are left empty and such a write
// cannot be run twice. orders, when given and made from these nodes, spare
// the sorting; they are spent (freed with the nodes) once the node tables are
// written.
Status write_graph_tables(TableTarget& target, const TableHandles& tables,
                          const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                          std::vector<Edge>* release_edges = nullptr,
                          std::vector<Node>* release_nodes = nullptr,
                          NodeTableOrders* orders = nullptr);

// An upper estimate of the bytes the graph adds to the file, used to size the
// memory map before the transaction starts.
uint64_t estimate_graph_bytes(const std::vector<Node>& nodes, const std::vector<Edge>& edges);

}  // namespace vexlin
