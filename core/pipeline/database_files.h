// The files of an index run: the cache directory, the database path of a
// project, the previous database moved out of the way, and the new one
// written under a private name and renamed into place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/graph/code_graph.h"
#include "core/resolve/rule_set.h"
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
// seal_form: the seal the new file gets (seal.h). A graph of the product's
// rules says so in the file; one of the engine's rules writes no record (its
// files stay as they always were).
Status write_database(const std::string& db_path, CodeGraph& graph, std::string_view project,
                      const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                      NodeTableOrders* node_orders = nullptr, SealForm seal_form = SealForm::kWhole,
                      RuleSet rules = RuleSet::kEngine);

// Brings the database at db_path, which holds an earlier graph of the same
// project, to graph and stamps in place: one write transaction of only the
// entries that differ (Store::write_graph_difference), so the file ends with
// exactly the records write_database would give. LMDB commits a transaction
// whole, so a failed or killed write leaves the earlier graph. The file is
// page-sealed (seal.h), so only the pages written are hashed again.
// times, when given, receives the open, the write and the release (seal).
Status update_database(const std::string& db_path, const CodeGraph& graph, std::string_view project,
                       const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                       StageTimes* times = nullptr);

// A private name beside path for a file written and then renamed to path;
// the orphan cleanup below removes it if its writer is killed.
std::string private_path(const std::string& path);
// fsyncs the directory that holds path (best effort).
void sync_parent_directory(const std::string& path);

// Removes the private files that killed runs (of any project) left in
// cache_dir, once their lock is free and they have not changed for a while.
void remove_orphaned_temp_files(std::string_view cache_dir);

}  // namespace vexlin
