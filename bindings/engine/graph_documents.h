// The JSON documents of the package's own engine module: a whole graph, and
// the neighbourhood of one node. Node objects are those of every other
// document; an edge names its ends by qualified name instead of by id, since
// ids mean nothing outside one database file:
//   {"source": qn, "target": qn, "type": "CALLS", "confidence": 0.9 | null,
//    "properties": {...}}
#pragma once

#include <string>

#include "bindings/json_writer.h"
#include "core/base/result.h"
#include "core/query/neighbourhood.h"
#include "core/store/store.h"

namespace vexlin {

// {"nodes": [node...], "edges": [edge...]}: every node in qualified-name
// order, every edge in the edge table's order. Edges whose ends are not
// both stored nodes are left out (a whole file never holds one).
Result<std::string> render_graph_export(Store& store);

// {"truncated": bool, "steps": [{"node": node, "depth": n, "via": edge | null}],
//  "edges": [edge...]}
std::string render_neighbourhood(const Neighbourhood& hood);

}  // namespace vexlin

namespace vexlin {

// Counts for a summary, from one pass over each table:
// {"nodes_by_label": {label: n}, "edges_by_type": {"CALLS": n, ...},
//  "files_by_extension": {"py": n, ...},
//  "hotspots": [{"qualified_name", "file_path", "line_start", "callers"}]}
// Hotspots are the hotspot_count definitions with the most inbound CALLS
// edges of confidence 0.75 or more (calls matched by name alone among
// several candidates do not count), most first, ties in qualified-name order.
Result<std::string> render_graph_stats(Store& store, size_t hotspot_count);

}  // namespace vexlin
