/*
 * Provides the entry point for an index run and the process-wide flag that allows one run at a
 * time. index_repository prepares the cache directory, project name and database path before it
 * takes the flag. run_index runs an IndexRun without touching the flag.
 */
#include "core/pipeline/index_pipeline.h"

#include <atomic>

#include "core/graph/project_name.h"
#include "core/pipeline/index_run.h"

namespace vexlin {
namespace {

std::atomic<bool> g_pipeline_busy{false};

}  // namespace

std::optional<PipelineBusyGuard> PipelineBusyGuard::try_acquire() {
  bool expected = false;
  // Only the caller that turns false into true gets a guard.
  if (!g_pipeline_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  return PipelineBusyGuard();
}

PipelineBusyGuard::~PipelineBusyGuard() {
  // A moved-from guard has held_ false, so only one guard releases the flag.
  if (held_) g_pipeline_busy.store(false, std::memory_order_release);
}

Result<IndexResult> index_repository(std::string_view path, bool fast, RuleSet rules) {
  VEXLIN_TRY_STATUS(prepare_cache_dir(kCacheDir));
  std::string project = project_name_from_path(path);
  std::string db_path = database_path_for(kCacheDir, project);
  std::optional<PipelineBusyGuard> busy = PipelineBusyGuard::try_acquire();
  if (!busy) return EngineError::busy();
  return run_index(path, db_path, fast, nullptr, rules);
}

Result<IndexResult> run_index(std::string_view path, const std::string& db_path, bool fast,
                              StageTimes* times, RuleSet rules) {
  IndexRun run(path, db_path, fast, times);
  run.follow_rules(rules);
  return run.run();
}

}  // namespace vexlin
