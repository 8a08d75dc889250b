/*
 * Runs the enrichment passes in a fixed order (test linkage, route handlers, similarity,
 * co-change) and marks a stage after each one. Work the index run did ahead replaces a pass's own:
 * for co-change, kept pairs win over a read-ahead log, which wins over running git, and git runs
 * only when a .git entry exists.
 */
#include "core/enrich/driver.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "core/enrich/similarity.h"
#include "core/enrich/tests_pass.h"

namespace vexlin {

// stat follows symbolic links, so a dangling link does not count.
bool has_git_entry(std::string_view repo_path) {
  std::string path(repo_path);
  // Adds a slash only when missing, so "repo" and "repo/" both give "repo/.git".
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += ".git";
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Status run_enrichment(CodeGraph& graph, std::string_view repo_path, StageTimes* times,
                      EnrichmentAhead ahead) {
  if (times != nullptr) times->restart();
  link_tests(graph);
  mark_stage(times, "enrich: test linkage");
  if (ahead.placed_routes) {
    link_placed_routes(graph, std::move(*ahead.placed_routes));
  } else {
    link_route_handlers(graph);
  }
  mark_stage(times, "enrich: route handlers");
  link_similar_names(graph);
  mark_stage(times, "enrich: similarity");
  if (ahead.co_change_pairs) {
    add_co_change_pairs(graph, ahead.co_change_pairs());
  } else if (ahead.co_change_log) {
    // A null log (no history, or git failed) adds no edges.
    if (CoChangeLogPtr log = ahead.co_change_log()) add_co_change_edges_from(graph, *log);
  } else if (has_git_entry(repo_path)) {
    VEXLIN_TRY_STATUS(add_co_change_edges(graph, repo_path));
  }
  mark_stage(times, "enrich: git co-change");
  return Status::ok_status();
}

}  // namespace vexlin
