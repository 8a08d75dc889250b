// The three edge tables ("edges", "edges_by_source", "edges_by_target")
// written from a graph's edges, each in its key order so that the puts
// append. Two ways to the same records: over dense ids (an index run's) the
// keys are ordered without sorting any text and encoded on two other
// threads while this one puts (dense_edge_tables.cc); over sparse ids the
// key texts are built and sorted (edge_tables.cc).
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/result.h"
#include "core/graph/node.h"
#include "core/store/compact_edges.h"
#include "core/store/schema.h"
#include "core/store/table_io.h"

namespace vexlin {

// Edges whose ids are dense (ids_are_dense), in compact form; max_id is the
// largest id. The compact edges are freed as soon as only the lists are
// left to write.
Status write_dense_edge_tables(TableTarget& target, const TableHandles& tables,
                               CompactEdges compact, uint64_t max_id);

// Any edges: their key texts are built and sorted.
Status write_sparse_edge_tables(TableTarget& target, const TableHandles& tables,
                                const std::vector<Edge>& edges);

}  // namespace vexlin
