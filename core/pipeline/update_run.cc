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

// One update as a sequence of named steps, as IndexRun is one index run:
//
//   read_state         the previous run's state, when this run may use it
//   look_at_head       git's HEAD, and whether the co-change pairs are kept
//   plan_files         which files are taken from the state and which read
//                      (from the paths a watcher gave, else from a walk)
//   decode_kept        the kept files' extractions, decoded on the pool
//   extract            the full run's stages up to extraction, over the
//                      files read again
//   encode_state       the new state's files
//   define             definitions and routes: the nodes are final
//   keep_ids           the previous graph's ids for the names it had
//   derive             calls and enrichment, the co-change pairs' expiry
//   write              the database (in place when the state matched it)
//   save_state         the new state, naming the database it was made with
//
// run() calls them in this order; a plan that leaves nothing to do ends the
// run after plan_files. Each step marks its end in the stage times.
class UpdateRun {
 public:
  UpdateRun(std::string_view path, const std::string& db_path, const UpdateRequest& request,
            StageTimes* times)
      : path_(path), db_path_(db_path), request_(request), times_(times) {}

  Result<UpdateResult> run() {
    run_progress().reset();
    read_state();
    look_at_head();
    VEXLIN_TRY_STATUS(plan_files());
    // As a full run: no source files leaves the previous database as it was.
    if (index_->files().empty()) return finish(index_->result());
    if (old_ && plan_.added + plan_.changed + plan_.deleted == 0 && (reuse_pairs_ || !history_)) {
      out_.mode = "unchanged";
      return finish(IndexResult{index_->project(), old_->node_count, old_->edge_count,
                                index_->result().elapsed_ms});
    }
    VEXLIN_TRY_STATUS(decode_kept());
    VEXLIN_TRY_STATUS(extract());
    VEXLIN_TRY_STATUS(encode_state());
    VEXLIN_TRY_STATUS(define());
    keep_ids();
    VEXLIN_TRY_STATUS(derive());
    VEXLIN_TRY_STATUS(index_->write());
    return finish(save_state());
  }

 private:
  Result<UpdateResult> finish(const IndexResult& index) {
    out_.index = index;
    return std::move(out_);
  }

  void read_state() {
    old_ = usable_state(path_, db_path_, request_, &out_.reason);
    out_.mode = old_ ? "update" : "rebuild";
    mark_stage(times_, "update: state read");
  }

  // git runs only when HEAD moved since the state's run.
  void look_at_head() {
    history_ = has_git_entry(path_);
    head_ = history_ ? git_head(path_) : std::string();
    // Both without a HEAD (no commit yet, or git failing) counts as the same:
    // git's log fails the same way, and a run without history stays cheap.
    reuse_pairs_ = old_ && history_ && head_ == old_->git_head &&
                   static_cast<uint64_t>(::time(nullptr)) < old_->co_change_expires;
    out_.co_change = !history_ ? "none" : reuse_pairs_ ? "reused" : "recomputed";
    mark_stage(times_, "update: git HEAD");
  }

  Status plan_files() {
    index_.emplace(path_, db_path_, request_.fast, times_, history_ && !reuse_pairs_);
    IndexRun& run = *index_;
    // The state matched the database's seal: the file holds the previous
    // graph, so only what differs is written into it.
    if (old_) run.write_in_place();
    // Every database an update writes is page-sealed, so that the next
    // update hashes only the pages it writes.
    run.seal_pages();
    run.follow_rules(request_.rules);
    if (old_ && request_.changed &&
        plan_from_changed_paths(path_, *old_, *request_.changed, plan_)) {
      run.use_files(plan_.files);
    } else {
      plan_ = FilePlan{};
      run.keep_walk_metadata();
      VEXLIN_TRY_STATUS(run.walk());
      if (old_) {
        plan_from_walk(*old_, run.files(), run.walked_metadata(), plan_);
      } else {
        plan_.walked = true;
        plan_.added = run.files().size();
        plan_.reuse.resize(run.files().size());
        for (const WalkedMetadata& m : run.walked_metadata()) {
          plan_.stamps.push_back(walked_file_stamp(m).value_or(FileStamp{}));
        }
      }
    }
    mark_stage(times_, "update: files compared");
    out_.walked = plan_.walked;
    out_.files_total = run.files().size();
    out_.files_added = plan_.added;
    out_.files_changed = plan_.changed;
    out_.files_deleted = plan_.deleted;
    return Status();
  }

  // The extractions kept from the state, decoded on the worker pool.
  Status decode_kept() {
    prior_.resize(index_->files().size());
    if (old_) {
      std::atomic<bool> damaged{false};
      parallel_for(prior_.size(), [&](size_t i) {
        if (!plan_.reuse[i]) return;
        Result<FileExtraction> fx = decode_extraction(old_->files[*plan_.reuse[i]].extraction);
        if (fx.ok()) {
          prior_[i] = std::move(fx).value();
        } else {
          damaged.store(true, std::memory_order_relaxed);
        }
      });
      if (damaged.load()) {
        return EngineError::store("update state damaged: run again with a full rebuild");
      }
      if (reuse_pairs_) {
        index_->reuse_co_change_pairs(old_->co_change);
        kept_expiry_ = old_->co_change_expires;
      }
    }
    mark_stage(times_, "update: extractions decoded");
    return Status();
  }

  Status extract() {
    IndexRun& run = *index_;
    VEXLIN_TRY_STATUS(run.check_old_database());
    VEXLIN_TRY_STATUS(run.build_structure());
    run.reuse_extractions(std::move(prior_));
    return run.read_and_extract();
  }

  // The new state's files: the previous bytes where the file was kept.
  Status encode_state() {
    IndexRun& run = *index_;
    next_.fast = request_.fast;
    next_.rules = request_.rules;
    next_.repo_path = std::string(path_);
    next_.git_head = head_;
    next_.files.resize(run.files().size());
    parallel_for(next_.files.size(), [&](size_t i) {
      StateFile& f = next_.files[i];
      f.file = run.files()[i];
      if (old_ && plan_.reuse[i]) {
        StateFile& before = old_->files[*plan_.reuse[i]];
        f.stamp = plan_.stamps[i];
        f.extraction = std::move(before.extraction);
      } else {
        f.stamp = plan_.stamps[i];
        f.extraction = encode_extraction(run.extractions()[i]);
      }
    });
    if (interrupt_requested()) return EngineError::interrupted();
    mark_stage(times_, "update: extractions encoded");
    return Status();
  }

  Status define() {
    VEXLIN_TRY_STATUS(index_->add_definitions());
    return index_->place_routes();
  }

  // The nodes are final from here on: the ids they will be written with.
  void keep_ids() {
    IndexRun& run = *index_;
    if (old_) {
      std::vector<uint64_t> ids = kept_ids(run.graph(), *old_, &next_.next_id);
      next_.ids.reserve(ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        next_.ids.emplace_back(run.graph().node_at(i).qualified_name, ids[i]);
      }
      run.assign_ids_at_write(std::move(ids));
    } else {
      next_.ids.reserve(run.graph().node_count());
      for (const Node& node : run.graph().nodes()) {
        next_.ids.emplace_back(node.qualified_name, node.id);
        next_.next_id = std::max(next_.next_id, node.id + 1);
      }
    }
    // What the state's end needs of the old one, before it is let go.
    in_place_ = old_.has_value();
    compact_covered_ = in_place_ ? old_->compact_covered : 0;
    old_.reset();
    mark_stage(times_, "update: ids kept");
  }

  Status derive() {
    IndexRun& run = *index_;
    VEXLIN_TRY_STATUS(run.resolve_calls());
    VEXLIN_TRY_STATUS(run.enrich());
    next_.co_change = run.co_change_pairs();
    if (reuse_pairs_) {
      next_.co_change_expires = kept_expiry_;
    } else if (std::optional<int64_t> oldest = run.co_change_oldest_commit()) {
      // git reads "1 year ago" as the same date a year back: at least 365
      // days less an hour of a clock change. A day's margin: reading again
      // early costs one git run, keeping too long would differ from a full
      // run.
      constexpr int64_t kKeptSeconds = 364LL * 24 * 3600;
      next_.co_change_expires = static_cast<uint64_t>(std::max<int64_t>(*oldest + kKeptSeconds, 0));
    }
    return Status();
  }

  // The state names the database it was made with. Without it (no seal, or
  // it could not be written) the next update is a full run.
  IndexResult save_state() {
    const std::string state_path = update_state_path(db_path_);
    std::optional<SealRecord> seal = read_seal_record(db_path_);
    Status saved = EngineError::message("no seal");
    const IndexResult written = index_->result();
    next_.node_count = written.node_count;
    next_.edge_count = written.edge_count;
    if (seal) {
      next_.db_covered = seal->covered;
      next_.db_hash = seal->hash;
      // A new file (every rebuild writes one) has no free pages.
      next_.compact_covered = in_place_ ? compact_covered_ : seal->covered;
      // Beside a file written in place, the state is no more durable than
      // the file (marked unsynced): after a restart both are rebuilt.
      saved = write_update_state(state_path, next_, /*sync=*/!in_place_);
    }
    if (!saved.ok()) ::unlink(state_path.c_str());
    mark_stage(times_, "update: state written");
    return written;
  }

  const std::string_view path_;
  const std::string& db_path_;
  const UpdateRequest& request_;
  StageTimes* const times_;

  UpdateResult out_;
  std::optional<UpdateState> old_;  // the previous state, while needed
  bool history_ = false;            // the tree is a git work tree
  std::string head_;
  bool reuse_pairs_ = false;  // the state's co-change pairs still hold
  FilePlan plan_;
  std::vector<std::optional<FileExtraction>> prior_;
  uint64_t kept_expiry_ = UINT64_MAX;
  UpdateState next_;
  bool in_place_ = false;
  uint64_t compact_covered_ = 0;
  std::optional<IndexRun> index_;  // made once the history question is settled
};

}  // namespace

Result<UpdateResult> run_update(std::string_view path, const std::string& db_path,
                                const UpdateRequest& request, StageTimes* times) {
  return UpdateRun(path, db_path, request, times).run();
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
