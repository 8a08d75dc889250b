// The enrichment driver: derived edges added to the graph after call
// resolution and before the graph is stored. Runs test linkage, route
// handlers, similarity, then git co-change (only when <repo>/.git exists).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/enrich/git_history.h"
#include "core/enrich/routes.h"
#include "core/graph/code_graph.h"

namespace vexlin {

// Work of the passes that an index run has done ahead of them.
struct EnrichmentAhead {
  // The Route nodes, already added (place_route_nodes): the route pass then
  // adds only their edges.
  std::optional<PlacedRoutes> placed_routes;
  // When set, hands over the co-change log read ahead (waiting for it; none
  // when there is no history), used instead of the pass's own git run.
  std::function<CoChangeLogPtr()> co_change_log;
  // When set, the co-change pairs to add (a run that kept them from an
  // earlier one with the same HEAD, or counted them itself); takes the place
  // of co_change_log and of the pass's own git run.
  std::function<const std::vector<CoChangePair>&()> co_change_pairs;
};

// True when "<repo>/.git" exists (as a file for worktrees and submodules, or
// a directory): the co-change pass runs only then.
bool has_git_entry(std::string_view repo_path);

// times, when given, receives one entry per pass ("enrich: tests", ...).
Status run_enrichment(CodeGraph& graph, std::string_view repo_path, StageTimes* times = nullptr,
                      EnrichmentAhead ahead = {});

}  // namespace vexlin
