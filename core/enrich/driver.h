// The enrichment driver: derived edges added to the graph after call
// resolution and before the graph is stored. Runs test linkage, route
// handlers, similarity, then git co-change (only when <repo>/.git exists).
#pragma once

#include <string_view>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/graph/code_graph.h"

namespace vexlin {

// times, when given, receives one entry per pass ("enrich: tests", ...).
Status run_enrichment(CodeGraph& graph, std::string_view repo_path, StageTimes* times = nullptr);

}  // namespace vexlin
