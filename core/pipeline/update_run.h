// An update: brings a project's database up to date with its tree, giving
// exactly the graph a full index run of that tree writes, with the ids of
// nodes that already existed kept.
//
// How: the stages of a full run (index_run.h) run over every file, but a file
// whose stamp is unchanged takes its extraction from the update state
// (update_state.h) instead of being read and parsed, and git's log is read
// only when HEAD moved. Everything after extraction (definitions, routes,
// call resolution, enrichment) is the full run's own code over the whole
// graph, so every rule that depends on the order of files or nodes gives
// what a full run gives; only at the write are the ids replaced by those of
// the previous graph (by qualified name; new nodes take ids never used
// before). The database is then brought to the new graph in place: every
// table is compared in key order with what it holds and one write
// transaction writes only the entries that differ, so the file holds what a
// full run would have written, and a kill (LMDB commits whole) leaves the
// old graph or the new one. A rebuild writes a new file and renames it, as
// a full run does.
//
// No usable state (none, damaged, written for another database, another
// mode or path) means a full run, which writes a state for the next update.
//
// The steps of one update are named in update_run.cc (UpdateRun), as
// IndexRun names a full run's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/pipeline/index_result.h"
#include "core/resolve/rule_set.h"

namespace vexlin {

struct UpdateResult {
  IndexResult index;
  // "update", "rebuild" (reason says why) or "unchanged" (nothing was
  // written: the tree and HEAD are as the last run left them).
  std::string mode;
  std::string reason;
  size_t files_total = 0;
  size_t files_added = 0;
  size_t files_changed = 0;
  size_t files_deleted = 0;
  bool walked = false;
  std::string co_change;  // "reused", "recomputed" or "none"
};

inline constexpr double kDefaultGrowthBound = 0.5;
inline constexpr uint64_t kDefaultGrowthFloor = 4ull << 20;

struct UpdateRequest {
  bool fast = false;
  // Paths a watcher saw change (absolute, or relative to the repository).
  // When every one is a file the last run indexed, the walk is skipped; a
  // new path (or anything else) makes the update walk.
  std::optional<std::vector<std::string>> changed;
  bool full = false;  // rebuild whatever the state
  // The product's updates follow its own rules; a database or state of the
  // other rules is rebuilt.
  RuleSet rules = RuleSet::kEngine;
  // In-place updates leave free pages behind: once the database has grown
  // past this fraction over its compact length, the update rebuilds it
  // compact (bench/update.md measures the growth it bounds). Tests lower it.
  // Growth below growth_floor bytes never counts: a small database's first
  // copies on write double it, and keeping a few MB of free pages costs less
  // than rebuilding (and renumbering) it.
  double growth_bound = kDefaultGrowthBound;
  uint64_t growth_floor = kDefaultGrowthFloor;
};

// With cache directory, project name, database path and the busy flag, as
// index_repository.
Result<UpdateResult> update_repository(std::string_view path, const UpdateRequest& request);

// The same for a database the caller names (the product keeps its databases
// in a directory of its own): db_path's directory is checked as the cache
// directory is (created when missing, never a link, never another user's).
Result<UpdateResult> update_repository_at(std::string_view path, const std::string& db_path,
                                          const UpdateRequest& request);

Result<UpdateResult> run_update(std::string_view path, const std::string& db_path,
                                const UpdateRequest& request, StageTimes* times = nullptr);

}  // namespace vexlin
