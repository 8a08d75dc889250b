#include "core/pipeline/update_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/interrupt.h"
#include "core/base/progress.h"
#include "core/base/worker_pool.h"
#include "core/enrich/driver.h"
#include "core/graph/project_name.h"
#include "core/pipeline/index_pipeline.h"
#include "core/pipeline/index_run.h"
#include "core/pipeline/update_state.h"
#include "core/query/file_stamp.h"
#include "core/store/seal.h"
#include "core/store/unsynced.h"

namespace vexlin {
namespace {

std::string rules_switched(RuleSet now) {
  return "switched to " + std::string(rule_set_name(now)) + " rules";
}

// The rules the database at db_path was written with (the engine's when it
// names none, or cannot be read: then it is rebuilt anyway).
RuleSet database_rules(const std::string& db_path) {
  Result<Store> store = Store::open(db_path);
  if (!store.ok()) return RuleSet::kEngine;
  Result<std::optional<std::string>> name = store->rule_set();
  if (!name.ok() || !*name) return RuleSet::kEngine;
  return parse_rule_set(**name).value_or(RuleSet::kEngine);
}

// The previous run's state, when it may be used for this one; otherwise the
// reason a full run is needed.
std::optional<UpdateState> usable_state(std::string_view path, const std::string& db_path,
                                        const UpdateRequest& request, std::string* why) {
  if (request.full) {
    *why = "full rebuild asked";
    return std::nullopt;
  }
  struct stat st;
  if (::lstat(db_path.c_str(), &st) != 0) {
    *why = "no database";
    return std::nullopt;
  }
  if (unsynced_before_restart(db_path)) {
    *why = "the last updates were not synced to disk before the system restarted";
    return std::nullopt;
  }
  std::optional<UpdateState> state = read_update_state(update_state_path(db_path), why);
  if (!state) return std::nullopt;
  std::optional<SealRecord> seal = read_seal_record(db_path);
  if (!seal || seal->covered != state->db_covered || seal->hash != state->db_hash) {
    *why = database_rules(db_path) != request.rules ? rules_switched(request.rules)
                                                    : "database written by another run";
  } else if (state->rules != request.rules) {
    *why = rules_switched(request.rules);
  } else if (state->fast != request.fast) {
    *why = request.fast ? "switched to fast mode" : "switched to full mode";
  } else if (state->repo_path != path) {
    *why = "repository path changed";
  } else if (seal->covered > state->compact_covered + request.growth_floor &&
             static_cast<double>(seal->covered) >
                 static_cast<double>(state->compact_covered) * (1.0 + request.growth_bound)) {
    *why = "the database grew past " + std::to_string(std::lround(request.growth_bound * 100)) +
           "% over its compact size through in-place updates";
  } else {
    return state;
  }
  return std::nullopt;
}

// The path relative to the repository root as the walk spells it, or none
// when it is outside the root (or cannot be told).
std::optional<std::string> relative_to(std::string_view root, std::string_view p) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  if (p.starts_with('/')) {
    if (!root.starts_with('/') || p.size() <= root.size() + 1 || !p.starts_with(root) ||
        (root != "/" && p[root.size()] != '/')) {
      return std::nullopt;
    }
    p.remove_prefix(root == "/" ? 1 : root.size() + 1);
  }
  while (p.starts_with("./")) p.remove_prefix(2);
  if (p.empty()) return std::nullopt;
  return std::string(p);
}

// What the update does with each file of the new list: take the previous
// extraction (the state's index), or read the file again.
struct FilePlan {
  std::vector<SourceFile> files;
  std::vector<std::optional<size_t>> reuse;  // index into the state's files
  std::vector<FileStamp> stamps;             // as compared (or as before)
  size_t added = 0, changed = 0, deleted = 0;
  bool walked = false;
};

// With the paths a watcher gave: every one must be a file the state knows;
// each is then stamped again (changed, or deleted when gone) and every other
// file is taken as it was. False when the walk is needed after all.
bool plan_from_changed_paths(std::string_view path, const UpdateState& state,
                             const std::vector<std::string>& changed, FilePlan& plan) {
  // Matched by the file system's bytes below the root (the walk's fs_path
  // is the root as given, "/" and those bytes), so a name that is not UTF-8
  // is found too.
  const size_t prefix = path.size() + (path.ends_with('/') ? 0 : 1);
  std::unordered_map<std::string_view, size_t> known;
  known.reserve(state.files.size());
  for (size_t i = 0; i < state.files.size(); ++i) {
    const std::string& fs_path = state.files[i].file.fs_path;
    if (fs_path.size() > prefix) known.emplace(std::string_view(fs_path).substr(prefix), i);
  }
  std::vector<char> touched(state.files.size(), 0);
  for (const std::string& p : changed) {
    std::optional<std::string> rel = relative_to(path, p);
    if (!rel) return false;
    auto it = known.find(*rel);
    if (it == known.end()) return false;
    touched[it->second] = 1;
  }
  for (size_t i = 0; i < state.files.size(); ++i) {
    const StateFile& f = state.files[i];
    if (!touched[i]) {
      plan.files.push_back(f.file);
      plan.reuse.push_back(i);
      plan.stamps.push_back(f.stamp);
      continue;
    }
    struct stat st;
    if (::stat(f.file.fs_path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return false;
      ++plan.deleted;
      continue;
    }
    // Now a directory or another kind of file: the walk decides.
    if (!S_ISREG(st.st_mode)) return false;
    std::optional<FileStamp> stamp = read_file_stamp(f.file.fs_path);
    if (!stamp) return false;
    plan.files.push_back(f.file);
    plan.reuse.push_back(std::nullopt);
    plan.stamps.push_back(*stamp);
    ++plan.changed;
  }
  return true;
}

// With the walk's list: a file is taken as it was when its stamp is the one
// the state recorded, as change detection compares them.
void plan_from_walk(const UpdateState& state, const std::vector<SourceFile>& walked,
                    const std::vector<WalkedMetadata>& metadata, FilePlan& plan) {
  std::unordered_map<std::string_view, size_t> known;
  known.reserve(state.files.size());
  for (size_t i = 0; i < state.files.size(); ++i) known.emplace(state.files[i].file.rel_path, i);
  plan.walked = true;
  plan.files = walked;
  plan.reuse.resize(walked.size());
  plan.stamps.resize(walked.size());
  size_t still_there = 0;
  for (size_t i = 0; i < walked.size(); ++i) {
    std::optional<FileStamp> stamp = walked_file_stamp(metadata[i]);
    plan.stamps[i] = stamp.value_or(FileStamp{});
    auto it = known.find(walked[i].rel_path);
    if (it == known.end()) {
      ++plan.added;
      continue;
    }
    ++still_there;
    if (stamp && *stamp == state.files[it->second].stamp &&
        walked[i].fs_path == state.files[it->second].file.fs_path) {
      plan.reuse[i] = it->second;
    } else {
      ++plan.changed;
    }
  }
  plan.deleted = state.files.size() - still_there;
}

// The ids the new graph's nodes take: a qualified name the previous graph
// had keeps its id (found through the graph's own index: no second table of
// every name); a new one takes the next id never given out, in node order.
std::vector<uint64_t> kept_ids(const CodeGraph& graph, const UpdateState& state,
                               uint64_t* next_id) {
  constexpr uint64_t kUnset = 0;  // ids start at 1
  std::vector<uint64_t> ids(graph.node_count(), kUnset);
  for (const auto& [qn, id] : state.ids) {
    if (std::optional<size_t> pos = graph.find_by_qualified_name(qn)) ids[*pos] = id;
  }
  *next_id = state.next_id;
  for (uint64_t& id : ids) {
    if (id == kUnset) id = (*next_id)++;
  }
  return ids;
}

Result<UpdateResult> finish(UpdateResult out, const IndexResult& index) {
  out.index = index;
  return out;
}

}  // namespace

Result<UpdateResult> run_update(std::string_view path, const std::string& db_path,
                                const UpdateRequest& request, StageTimes* times) {
  run_progress().reset();
  UpdateResult out;
  std::optional<UpdateState> old = usable_state(path, db_path, request, &out.reason);
  out.mode = old ? "update" : "rebuild";
  mark_stage(times, "update: state read");

  // git runs only when HEAD moved since the state's run.
  const bool history = has_git_entry(path);
  const std::string head = history ? git_head(path) : std::string();
  // Both without a HEAD (no commit yet, or git failing) counts as the same:
  // git's log fails the same way, and a run without history stays cheap.
  const bool reuse_pairs = old && history && head == old->git_head &&
                           static_cast<uint64_t>(::time(nullptr)) < old->co_change_expires;
  out.co_change = !history ? "none" : reuse_pairs ? "reused" : "recomputed";
  mark_stage(times, "update: git HEAD");

  IndexRun run(path, db_path, request.fast, times, history && !reuse_pairs);
  // The state matched the database's seal: the file holds the previous
  // graph, so only what differs is written into it.
  if (old) run.write_in_place();
  // Every database an update writes is page-sealed, so that the next
  // update hashes only the pages it writes.
  run.seal_pages();
  run.follow_rules(request.rules);
  FilePlan plan;
  if (old && request.changed && plan_from_changed_paths(path, *old, *request.changed, plan)) {
    run.use_files(plan.files);
  } else {
    plan = FilePlan{};
    run.keep_walk_metadata();
    VEXLIN_TRY_STATUS(run.walk());
    if (old) {
      plan_from_walk(*old, run.files(), run.walked_metadata(), plan);
    } else {
      plan.walked = true;
      plan.added = run.files().size();
      plan.reuse.resize(run.files().size());
      for (const WalkedMetadata& m : run.walked_metadata()) {
        plan.stamps.push_back(walked_file_stamp(m).value_or(FileStamp{}));
      }
    }
  }
  mark_stage(times, "update: files compared");
  out.walked = plan.walked;
  out.files_total = run.files().size();
  out.files_added = plan.added;
  out.files_changed = plan.changed;
  out.files_deleted = plan.deleted;
  // As a full run: no source files leaves the previous database as it was.
  if (run.files().empty()) return finish(std::move(out), run.result());
  if (old && plan.added + plan.changed + plan.deleted == 0 && (reuse_pairs || !history)) {
    out.mode = "unchanged";
    return finish(std::move(out), IndexResult{run.project(), old->node_count, old->edge_count,
                                              run.result().elapsed_ms});
  }

  uint64_t kept_expiry = UINT64_MAX;
  // The extractions kept from the state, decoded on the worker pool.
  std::vector<std::optional<FileExtraction>> prior(run.files().size());
  if (old) {
    std::atomic<bool> damaged{false};
    parallel_for(prior.size(), [&](size_t i) {
      if (!plan.reuse[i]) return;
      Result<FileExtraction> fx = decode_extraction(old->files[*plan.reuse[i]].extraction);
      if (fx.ok()) {
        prior[i] = std::move(fx).value();
      } else {
        damaged.store(true, std::memory_order_relaxed);
      }
    });
    if (damaged.load()) {
      return EngineError::store("update state damaged: run again with a full rebuild");
    }
    if (reuse_pairs) {
      run.reuse_co_change_pairs(old->co_change);
      kept_expiry = old->co_change_expires;
    }
  }
  mark_stage(times, "update: extractions decoded");
  VEXLIN_TRY_STATUS(run.check_old_database());
  VEXLIN_TRY_STATUS(run.build_structure());
  run.reuse_extractions(std::move(prior));
  VEXLIN_TRY_STATUS(run.read_and_extract());

  // The new state's files: the previous bytes where the file was kept.
  UpdateState next;
  next.fast = request.fast;
  next.rules = request.rules;
  next.repo_path = std::string(path);
  next.git_head = head;
  next.files.resize(run.files().size());
  parallel_for(next.files.size(), [&](size_t i) {
    StateFile& f = next.files[i];
    f.file = run.files()[i];
    if (old && plan.reuse[i]) {
      StateFile& before = old->files[*plan.reuse[i]];
      f.stamp = plan.stamps[i];
      f.extraction = std::move(before.extraction);
    } else {
      f.stamp = plan.stamps[i];
      f.extraction = encode_extraction(run.extractions()[i]);
    }
  });
  if (interrupt_requested()) return EngineError::interrupted();
  mark_stage(times, "update: extractions encoded");

  VEXLIN_TRY_STATUS(run.add_definitions());
  VEXLIN_TRY_STATUS(run.place_routes());
  // The nodes are final from here on: the ids they will be written with.
  if (old) {
    std::vector<uint64_t> ids = kept_ids(run.graph(), *old, &next.next_id);
    next.ids.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      next.ids.emplace_back(run.graph().node_at(i).qualified_name, ids[i]);
    }
    run.assign_ids_at_write(std::move(ids));
  } else {
    next.ids.reserve(run.graph().node_count());
    for (const Node& node : run.graph().nodes()) {
      next.ids.emplace_back(node.qualified_name, node.id);
      next.next_id = std::max(next.next_id, node.id + 1);
    }
  }
  // What the state's end needs of the old one, before it is let go.
  const bool in_place = old.has_value();
  const uint64_t compact_covered = in_place ? old->compact_covered : 0;
  old.reset();
  mark_stage(times, "update: ids kept");
  VEXLIN_TRY_STATUS(run.resolve_calls());
  VEXLIN_TRY_STATUS(run.enrich());
  next.co_change = run.co_change_pairs();
  if (reuse_pairs) {
    next.co_change_expires = kept_expiry;
  } else if (std::optional<int64_t> oldest = run.co_change_oldest_commit()) {
    // git reads "1 year ago" as the same date a year back: at least 365 days
    // less an hour of a clock change. A day's margin: reading again early
    // costs one git run, keeping too long would differ from a full run.
    constexpr int64_t kKeptSeconds = 364LL * 24 * 3600;
    next.co_change_expires = static_cast<uint64_t>(std::max<int64_t>(*oldest + kKeptSeconds, 0));
  }
  VEXLIN_TRY_STATUS(run.write());

  // The state names the database it was made with. Without it (no seal, or
  // it could not be written) the next update is a full run.
  const std::string state_path = update_state_path(db_path);
  std::optional<SealRecord> seal = read_seal_record(db_path);
  Status saved = EngineError::message("no seal");
  const IndexResult written = run.result();
  next.node_count = written.node_count;
  next.edge_count = written.edge_count;
  if (seal) {
    next.db_covered = seal->covered;
    next.db_hash = seal->hash;
    // A new file (every rebuild writes one) has no free pages.
    next.compact_covered = in_place ? compact_covered : seal->covered;
    // Beside a file written in place, the state is no more durable than the
    // file (marked unsynced): after a restart both are rebuilt.
    saved = write_update_state(state_path, next, /*sync=*/!in_place);
  }
  if (!saved.ok()) ::unlink(state_path.c_str());
  mark_stage(times, "update: state written");
  return finish(std::move(out), written);
}

Result<UpdateResult> update_repository(std::string_view path, const UpdateRequest& request) {
  VEXLIN_TRY_STATUS(prepare_cache_dir(kCacheDir));
  std::string db_path = database_path_for(kCacheDir, project_name_from_path(path));
  std::optional<PipelineBusyGuard> busy = PipelineBusyGuard::try_acquire();
  if (!busy) return EngineError::busy();
  return run_update(path, db_path, request);
}

Result<UpdateResult> update_repository_at(std::string_view path, const std::string& db_path,
                                          const UpdateRequest& request) {
  const size_t slash = db_path.rfind('/');
  if (slash == std::string::npos || slash + 1 == db_path.size()) {
    return EngineError::message("database path " + db_path + " names no file in a directory");
  }
  VEXLIN_TRY_STATUS(prepare_cache_dir(slash == 0 ? "/" : db_path.substr(0, slash)));
  std::optional<PipelineBusyGuard> busy = PipelineBusyGuard::try_acquire();
  if (!busy) return EngineError::busy();
  return run_update(path, db_path, request);
}

}  // namespace vexlin
