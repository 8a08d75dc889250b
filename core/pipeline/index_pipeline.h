// The index run from the host's side: the busy flag that keeps one run per
// process, and the call that finds the project's name and database path and
// runs the stages (core/pipeline/index_run.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/pipeline/database_files.h"
#include "core/pipeline/index_result.h"
#include "core/resolve/rule_set.h"

namespace vexlin {

// The process-wide busy flag: one compare-and-swap to take it, one store to
// release it when the holder goes out of scope, on every exit path.
class PipelineBusyGuard {
 public:
  static std::optional<PipelineBusyGuard> try_acquire();
  PipelineBusyGuard(PipelineBusyGuard&& other) noexcept : held_(other.held_) {
    other.held_ = false;
  }
  PipelineBusyGuard(const PipelineBusyGuard&) = delete;
  PipelineBusyGuard& operator=(const PipelineBusyGuard&) = delete;
  PipelineBusyGuard& operator=(PipelineBusyGuard&&) = delete;
  ~PipelineBusyGuard();

 private:
  PipelineBusyGuard() = default;
  bool held_ = true;
};

// The whole call: cache directory, project name, database path, the
// process-wide busy flag (a second concurrent run fails at once), then the run.
// vexlin_py never passes rules: its runs follow the engine's rules.
Result<IndexResult> index_repository(std::string_view path, bool fast,
                                     RuleSet rules = RuleSet::kEngine);

// The stages themselves, without the busy flag. times, when given, receives
// the duration of each stage (for benchmarks).
Result<IndexResult> run_index(std::string_view path, const std::string& db_path, bool fast,
                              StageTimes* times = nullptr, RuleSet rules = RuleSet::kEngine);

}  // namespace vexlin
