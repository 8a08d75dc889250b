// Routes found by extraction, written onto their handlers: each handler node
// gets "route_path" and "route_method" (the methods of every route that names
// it, comma-separated, each once). A route that names its handler only by
// name goes to the first Function or Method node of that name in insertion
// order; a route whose handler is not in the graph is dropped.
#pragma once

#include <vector>

#include "core/extract/file_extraction.h"
#include "core/graph/code_graph.h"

namespace vexlin {

void attach_routes(CodeGraph& graph, const std::vector<FileExtraction>& extractions);

}  // namespace vexlin
