// The enrichment driver: derived edges added to the graph after call
// resolution and before the graph is stored. Runs test linkage, route
// handlers, similarity, then git co-change (only when <repo>/.git exists).
#pragma once

#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/enrich/routes.h"
#include "core/graph/code_graph.h"

namespace vexlin {

// times, when given, receives one entry per pass ("enrich: tests", ...).
// placed_routes, when it holds a value, are the Route nodes the caller has
// already added (place_route_nodes): the route pass then adds only their
// edges.
Status run_enrichment(CodeGraph& graph, std::string_view repo_path, StageTimes* times = nullptr,
                      std::optional<PlacedRoutes> placed_routes = std::nullopt);

}  // namespace vexlin
