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
