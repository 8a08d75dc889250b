// One index run as a sequence of named stages, from a repository path to a
// stored graph:
//
//   walk                   the source files, in walk order
//   check_old_database     the previous database may be replaced
//   build_structure        Project, Folder and File nodes with containment
//   read_and_extract       every file read and parsed on the worker pool
//   add_definitions        a node per definition, contained by its file
//   place_routes           route properties on handlers, Route nodes
//   resolve_calls          CALLS edges, resolved on the worker pool
//   enrich                 test linkage, route handlers, similarity, co-change
//   write                  file stamps and the new database, renamed into place
//                          (or, for an update, only what differs, in place)
//
// run() calls them in this order on the calling thread; each stage can also
// be called on its own, in the same order, by a caller that needs only part
// of a run. Between stages the host may ask the run to stop (Ctrl-C); nothing
// changes on disk before write() renames the new database into place, so a
// stop, like a failed run, leaves the previous database as it was.
//
// Not thread-safe: an IndexRun belongs to the thread that made it. Some
// stages start work on other threads (the co-change log, the sort of the
// node tables' key orders); the members that
// own that work are declared after everything it reads, so it has ended
// before what it reads goes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/background_task.h"
#include "core/base/result.h"
#include "core/base/stage_times.h"
#include "core/enrich/routes.h"
#include "core/extract/extract.h"
#include "core/extract/file_extraction.h"
#include "core/graph/code_graph.h"
#include "core/pipeline/co_change_ahead.h"
#include "core/pipeline/database_files.h"
#include "core/pipeline/index_result.h"
#include "core/resolve/engine/registry.h"
#include "core/resolve/rule_set.h"
#include "core/store/graph_writer.h"
#include "core/walk/source_file.h"
#include "core/walk/walk.h"

namespace vexlin {

class IndexRun {
 public:
  // times, when given, receives the duration of each stage (for benchmarks).
  // read_history false: git's log is not read ahead (the caller gives the
  // co-change pairs through reuse_co_change_pairs).
  IndexRun(std::string_view path, std::string db_path, bool fast, StageTimes* times = nullptr,
           bool read_history = true);
  IndexRun(const IndexRun&) = delete;
  IndexRun& operator=(const IndexRun&) = delete;

  // Every stage in order. A repository without source files gives an empty
  // result and leaves any previous database as it was.
  Result<IndexResult> run();

  [[nodiscard]] Status walk();
  [[nodiscard]] Status check_old_database();
  [[nodiscard]] Status build_structure();
  [[nodiscard]] Status read_and_extract();
  [[nodiscard]] Status add_definitions();
  [[nodiscard]] Status place_routes();
  [[nodiscard]] Status resolve_calls();
  [[nodiscard]] Status enrich();
  [[nodiscard]] Status write();

  // What an update brings from its previous run, each set before the stage
  // that would otherwise compute it:
  //   use_files             the file list, in walk order, instead of walk()
  //   reuse_extractions     one slot per file; read_and_extract reads only
  //                         the files whose slot is empty
  //   reuse_co_change_pairs the co-change pairs instead of git's log
  //   assign_ids_at_write   the id of each node, in node order (the nodes
  //                         are final after place_routes); the run's own
  //                         ids are used until the write, so every rule
  //                         that follows ids or node order sees what a full
  //                         run sees
  void use_files(std::vector<SourceFile> files) { files_ = std::move(files); }
  // walk() also reads each file's metadata as it finds it (walked_metadata).
  void keep_walk_metadata() { keep_walk_metadata_ = true; }
  const std::vector<WalkedMetadata>& walked_metadata() const { return walked_metadata_; }
  void reuse_extractions(std::vector<std::optional<FileExtraction>> prior) {
    prior_ = std::move(prior);
  }
  void reuse_co_change_pairs(std::vector<CoChangePair> pairs) {
    co_change_pairs_ = std::move(pairs);
    co_change_pairs_given_ = true;
  }
  void assign_ids_at_write(std::vector<uint64_t> ids) { ids_at_write_ = std::move(ids); }
  // write() brings the existing database to the new graph in place (only
  // what differs) instead of writing a new file: for a database that holds
  // the previous graph of this very run's project.
  void write_in_place() { write_in_place_ = true; }
  // The database gets a page seal (seal.h): for files later updated in place.
  void seal_pages() { seal_form_ = SealForm::kPages; }
  // The rules for definitions and calls (vexlin_py's unless set), set before
  // walk (they choose the languages it takes); the database records them.
  void follow_rules(RuleSet rules) { rules_ = rules; }
  RuleSet rules() const { return rules_; }

  const std::vector<SourceFile>& files() const { return files_; }
  // The counts and time of the run so far (complete after write).
  IndexResult result() const;
  // Between read_and_extract and add_definitions: every file's extraction.
  const std::vector<FileExtraction>& extractions() const { return extractions_; }
  // After enrich: the co-change pairs the run used (read or reused).
  const std::vector<CoChangePair>& co_change_pairs() const { return co_change_pairs_; }
  // After enrich, when the run read git's log: its oldest commit's time.
  std::optional<int64_t> co_change_oldest_commit() const { return co_change_oldest_; }
  const CodeGraph& graph() const { return graph_; }
  const std::string& project() const { return project_; }

 private:
  // Runs one stage: refuses to start it once the host asked the run to
  // stop, shows name as the run's progress, then records its time under
  // name unless the stage records its own entries (timed false). name is a
  // string literal: the progress record keeps the pointer.
  template <class Stage>
  Status stage(const char* name, Stage body, bool timed = true);
  uint64_t elapsed_ms() const;
  void sort_node_orders_ahead();
  Status read_and_extract_missing();
  void add_call_edges();
  ExtractionHook extraction_hook() const;

  // Set at construction, used by every stage.
  const std::chrono::steady_clock::time_point started_;
  const std::string path_;
  const std::string db_path_;
  const bool fast_;
  StageTimes* const times_;
  const std::string project_;
  RuleSet rules_ = RuleSet::kEngine;
  // Read from the start of the run, taken by the enrichment.
  CoChangeLogAhead co_change_log_;
  // From the walk to the end of the run (the write takes the file stamps).
  std::vector<SourceFile> files_;
  // The graph, from build_structure on; the write takes its nodes and edges.
  CodeGraph graph_;
  // One per file, from read_and_extract until resolve_calls has spent them.
  std::vector<FileExtraction> extractions_;
  // Filled by add_definitions, used by resolve_calls, then freed.
  CallResolver resolver_;
  // Brought from a previous run (see use_files and the others).
  std::vector<std::optional<FileExtraction>> prior_;
  std::vector<CoChangePair> co_change_pairs_;
  bool co_change_pairs_given_ = false;
  std::optional<int64_t> co_change_oldest_;
  bool keep_walk_metadata_ = false;
  std::vector<WalkedMetadata> walked_metadata_;
  std::optional<std::vector<uint64_t>> ids_at_write_;
  bool write_in_place_ = false;
  SealForm seal_form_ = SealForm::kWhole;
  // The Route nodes placed ahead, handed to the enrichment.
  std::optional<PlacedRoutes> placed_routes_;
  // The node tables' key orders, sorted beside calls and enrichment once the
  // nodes are final, spent by the write.
  NodeTableOrders node_orders_;
  BackgroundTask sort_node_orders_;
  // Counted before the write, which takes the graph's nodes and edges.
  size_t node_count_ = 0;
  size_t edge_count_ = 0;
};

}  // namespace vexlin
