// The index run: from a repository path to a stored graph. Drives the stages
// in a fixed order on the calling thread (only reading and parsing run on the
// worker pool) and writes a fresh database file for the project.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/graph/code_graph.h"
#include "core/query/records.h"
#include "core/store/store.h"

namespace vexlin {

inline constexpr std::string_view kCacheDir = "/tmp/vexlin";

// The database file of a project: one file directly inside cache_dir whatever
// the project name holds ("/" in a name would otherwise let a path such as
// "../../etc/.." steer the create and the delete of stage 4 elsewhere). A
// name too long for the file system with ".grph" is shortened to a prefix
// and a hash of the whole (see fitted_database_stem); every other is kept.
std::string database_path_for(std::string_view cache_dir, std::string_view project_name);

// Creates the cache directory (0o777 before the umask) and refuses one that
// is a symbolic link or belongs to another non-root user. Failures are
// EngineError::Kind::kMessage with the operating-system text.
Status prepare_cache_dir(std::string_view cache_dir);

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
Result<IndexResult> index_repository(std::string_view path, bool fast);

// Checks that the project's previous database (if any) may be replaced:
// fails with the store's error, leaving the file as it is, when it cannot be
// opened (another handle holds it, or it is no database). The file is left
// in place and unlocked; the run replaces it only once the new one is whole.
Status check_previous_database(const std::string& db_path);

// Writes graph and stamps to a new database that replaces whatever db_path
// names only once both are committed. The graph is left without its nodes
// and edges (freed during the write to keep the peak memory down). stamps()
// is called once the graph is committed, and may wait for stamps taken
// beside the graph write; its error fails the write. node_orders, when given,
// are the graph's node orders sorted ahead (spent by the write).
Status write_database(const std::string& db_path, CodeGraph& graph, std::string_view project,
                      const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                      NodeTableOrders* node_orders = nullptr);

// Removes the private files that killed runs (of any project) left in
// cache_dir, once their lock is free and they have not changed for a while.
void remove_orphaned_temp_files(std::string_view cache_dir);

// The stages themselves, without the busy flag. times, when given, receives
// the duration of each stage (for benchmarks).
Result<IndexResult> run_index(std::string_view path, const std::string& db_path, bool fast,
                              StageTimes* times = nullptr);

}  // namespace vexlin
