#include "core/pipeline/index_run.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "core/base/interrupt.h"
#include "core/base/progress.h"
#include "core/base/worker_pool.h"
#include "core/enrich/driver.h"
#include "core/extract/extract.h"
#include "core/graph/project_name.h"
#include "core/pipeline/route_properties.h"
#include "core/pipeline/structure.h"
#include "core/query/file_stamp.h"
#include "core/resolve/product/product_resolver.h"
#include "core/walk/walk.h"

namespace vexlin {
namespace {

// A call resolved on a worker: the edge it becomes, added later in file order.
struct ResolvedCall {
  uint64_t source;
  uint64_t target;
  double confidence;
  uint32_t line = 0;        // product's rules only: the edge carries its calls' lines
  uint32_t candidates = 0;  // product's rules only: see BoundCall
};

// Resolves one file's calls. Calls come in runs from one caller; its id is
// looked up once per run.
std::vector<ResolvedCall> resolve_file_calls(const CallResolver& resolver, const CodeGraph& graph,
                                             std::string_view project, const SourceFile& f,
                                             const FileExtraction& fx) {
  std::vector<ResolvedCall> resolved;
  const std::string file_qn = file_qualified_name(project, f.rel_path);
  const std::string* last_caller = nullptr;
  std::optional<uint64_t> source;
  for (const CallSite& call : fx.calls) {
    const std::string& caller = call.caller ? *call.caller : file_qn;
    auto resolution = resolver.resolve(call.callee, f.rel_path, caller, project, fx.imports);
    if (!resolution) continue;
    if (last_caller == nullptr || *last_caller != caller) {
      source = node_id(graph, caller);
      last_caller = &caller;
    }
    if (!source) continue;
    resolved.push_back({*source, resolution->target_id, resolution->confidence});
  }
  return resolved;
}

// The same for the product's rules: the bound calls' ends looked up in the
// graph (a definition merged away, or a file node, may be missing).
std::vector<ResolvedCall> product_file_calls(const ProductResolver& product,
                                             const CallResolver& registry, const CodeGraph& graph,
                                             std::string_view project, size_t i,
                                             const SourceFile& f, const FileExtraction& fx) {
  std::vector<ResolvedCall> resolved;
  const std::string file_qn = file_qualified_name(project, f.rel_path);
  std::string_view last_caller;
  std::optional<uint64_t> source;
  bool first = true;
  for (const BoundCall& call : product.resolve_file(i, f, fx, registry, project)) {
    const std::string_view caller = call.caller.empty() ? std::string_view(file_qn) : call.caller;
    if (first || caller != last_caller) {
      source = node_id(graph, caller);
      last_caller = caller;
      first = false;
    }
    std::optional<uint64_t> target =
        call.target_id != 0 ? std::optional<uint64_t>(call.target_id) : node_id(graph, call.target);
    if (!source || !target) continue;
    resolved.push_back({*source, *target, call.confidence, call.line, call.candidates});
  }
  return resolved;
}

// "line": the first call's; "lines": every call's, when there are several.
void add_lines(Edge& e, const std::vector<uint32_t>& lines) {
  e.properties.set("line", std::to_string(lines.front()));
  if (lines.size() < 2) return;
  std::string all;
  for (uint32_t line : lines) {
    if (!all.empty()) all.push_back(',');
    all.append(std::to_string(line));
  }
  e.properties.set("lines", std::move(all));
}

// One edge per caller and callee, in the order of their first call, with
// the lines of all their calls (a caller's calls are all in its own file,
// so one file's list has them all) and the highest confidence. A pair whose
// calls are all candidates is a candidate edge: "candidates" holds the most
// possible targets any of its calls had. A pair with a bound call keeps
// only the bound calls' lines.
void add_product_call_edges(CodeGraph& graph, const std::vector<ResolvedCall>& calls) {
  std::map<std::pair<uint64_t, uint64_t>, size_t> position;
  std::vector<std::pair<ResolvedCall, std::vector<uint32_t>>> edges;
  for (const ResolvedCall& call : calls) {
    auto [it, added] = position.emplace(std::make_pair(call.source, call.target), edges.size());
    if (added) edges.push_back({call, {}});
    auto& [best, lines] = edges[it->second];
    if (best.candidates != 0 && call.candidates == 0) {  // a bound call outranks candidates
      best = call;
      lines.clear();
    } else if (best.candidates == 0 && call.candidates != 0) {
      continue;
    }
    best.confidence = std::max(best.confidence, call.confidence);
    best.candidates = std::max(best.candidates, call.candidates);
    lines.push_back(call.line);
  }
  for (auto& [call, lines] : edges) {
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    Edge e = structural_edge(call.source, call.target, EdgeType::kCalls);
    e.confidence = call.confidence;
    add_lines(e, lines);
    if (call.candidates != 0) e.properties.set("candidates", std::to_string(call.candidates));
    graph.add_edge(std::move(e));
  }
}

}  // namespace

IndexRun::IndexRun(std::string_view path, std::string db_path, bool fast, StageTimes* times,
                   bool read_history)
    : started_(std::chrono::steady_clock::now()),
      path_(path),
      db_path_(std::move(db_path)),
      fast_(fast),
      times_(times),
      project_(project_name_from_path(path)),
      co_change_log_(path, read_history),
      graph_(project_, path_, 1) {
  if (times_ != nullptr) times_->restart();
}

template <class Stage>
Status IndexRun::stage(const char* name, Stage body, bool timed) {
  if (interrupt_requested()) return EngineError::interrupted();
  run_progress().start_stage(name);
  VEXLIN_TRY_STATUS(body());
  if (timed) mark_stage(times_, name);
  return Status();
}

uint64_t IndexRun::elapsed_ms() const {
  auto d = std::chrono::steady_clock::now() - started_;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

IndexResult IndexRun::result() const {
  return IndexResult{project_, node_count_, edge_count_, elapsed_ms()};
}

Result<IndexResult> IndexRun::run() {
  run_progress().reset();
  VEXLIN_TRY_STATUS(walk());
  if (files_.empty()) return result();
  VEXLIN_TRY_STATUS(check_old_database());
  VEXLIN_TRY_STATUS(build_structure());
  VEXLIN_TRY_STATUS(read_and_extract());
  VEXLIN_TRY_STATUS(add_definitions());
  VEXLIN_TRY_STATUS(place_routes());
  VEXLIN_TRY_STATUS(resolve_calls());
  VEXLIN_TRY_STATUS(enrich());
  VEXLIN_TRY_STATUS(write());
  return result();
}

Status IndexRun::walk() {
  return stage("walk", [&]() -> Status {
    // The product's rules read more languages than vexlin_py's.
    const WalkLanguages languages =
        rules_ == RuleSet::kProduct ? WalkLanguages::kProduct : WalkLanguages::kEngine;
    VEXLIN_ASSIGN_OR_RETURN(
        files_, walk_repository(path_, fast_, keep_walk_metadata_ ? &walked_metadata_ : nullptr,
                                languages));
    run_progress().files_total.store(files_.size(), std::memory_order_relaxed);
    return Status();
  });
}

// A previous database that another handle holds, or that is no database,
// stops the run here and stays where it is. Otherwise it stays too, answering
// queries, until write() renames the new one over it whole. Private files
// that killed runs left behind (of any project) go here.
Status IndexRun::check_old_database() {
  return stage("old database checked", [&]() -> Status {
    VEXLIN_TRY_STATUS(check_previous_database(db_path_));
    const size_t slash = db_path_.rfind('/');
    remove_orphaned_temp_files(slash == std::string::npos
                                   ? std::string_view(".")
                                   : std::string_view(db_path_).substr(0, slash));
    return Status();
  });
}

Status IndexRun::build_structure() {
  return stage("project, folders, files", [&]() -> Status {
    add_project_structure(graph_, project_, files_);
    return Status();
  });
}

ExtractionHook IndexRun::extraction_hook() const {
  return rules_ == RuleSet::kProduct ? &read_product_facts : nullptr;
}

Status IndexRun::read_and_extract() {
  return stage("read and extract", [&]() -> Status {
    if (!prior_.empty()) return read_and_extract_missing();
    std::vector<Result<FileExtraction>> outcomes =
        read_and_extract_all(files_, project_, extraction_hook());
    // A stop leaves some files unread: their slots hold no outcome to report.
    if (interrupt_requested()) return EngineError::interrupted();
    for (auto& outcome : outcomes) {
      if (!outcome.ok()) return std::move(outcome).take_error();
    }
    extractions_.reserve(outcomes.size());
    for (auto& outcome : outcomes) extractions_.push_back(std::move(outcome).value());
    return Status();
  });
}

// The files whose slot in prior_ is empty are read; the others take their
// extraction from it.
Status IndexRun::read_and_extract_missing() {
  std::vector<size_t> missing;
  std::vector<SourceFile> to_read;
  for (size_t i = 0; i < files_.size(); ++i) {
    if (i < prior_.size() && prior_[i]) continue;
    missing.push_back(i);
    to_read.push_back(files_[i]);
  }
  run_progress().files_total.store(to_read.size(), std::memory_order_relaxed);
  std::vector<Result<FileExtraction>> outcomes =
      read_and_extract_all(to_read, project_, extraction_hook());
  if (interrupt_requested()) return EngineError::interrupted();
  for (auto& outcome : outcomes) {
    if (!outcome.ok()) return std::move(outcome).take_error();
  }
  extractions_.resize(files_.size());
  for (size_t i = 0; i < files_.size() && i < prior_.size(); ++i) {
    if (prior_[i]) extractions_[i] = std::move(*prior_[i]);
  }
  for (size_t k = 0; k < missing.size(); ++k) {
    extractions_[missing[k]] = std::move(outcomes[k]).value();
  }
  std::vector<std::optional<FileExtraction>>().swap(prior_);
  return Status();
}

Status IndexRun::add_definitions() {
  return stage("definitions", [&]() -> Status {
    // Sized once: growing maps of a million entries rehash them again and again.
    size_t definitions = 0;
    for (const FileExtraction& fx : extractions_) definitions += fx.definitions.size();
    graph_.reserve_nodes(graph_.node_count() + definitions);
    graph_.reserve_edges(graph_.edge_count() + definitions);
    resolver_.reserve(definitions);
    for (size_t i = 0; i < files_.size(); ++i) {
      const SourceFile& f = files_[i];
      std::optional<uint64_t> file_id = node_id(graph_, file_qualified_name(project_, f.rel_path));
      // Definitions are not needed after this stage: their texts move into the nodes.
      for (Definition& d : extractions_[i].definitions) {
        // A qualified name keeps its node (and id) from here on: a later node
        // of the same name merges into it.
        const size_t nodes_before = graph_.node_count();
        uint64_t id =
            graph_.add_node(make_node(d.label, std::move(d.name), std::move(d.qualified_name),
                                      f.rel_path, d.line_start, d.line_end));
        // The name moved into the node; a new node is the last one, a merged
        // one is found by its id.
        const bool added = graph_.node_count() > nodes_before;
        const Node& node = graph_.node_at(added ? graph_.node_count() - 1 : *graph_.find_by_id(id));
        // The product's rules bind Python calls through their own binder.
        if (rules_ == RuleSet::kEngine || binds_by_name(f.language)) {
          resolver_.register_definition(node.qualified_name, id);
        }
        if (!file_id) continue;
        // A node that did not exist yet (under an id of its own) has no edge
        // at all, so its containment edge needs no duplicate check.
        if (added && graph_.ids_unique()) {
          graph_.add_new_edge(*file_id, id, EdgeType::kContainsFile);
        } else {
          graph_.add_edge(structural_edge(*file_id, id, EdgeType::kContainsFile));
        }
      }
      std::vector<Definition>().swap(extractions_[i].definitions);
    }
    return Status();
  });
}

// The Route nodes of the enrichment go in now, which leaves the nodes final
// after this stage (calls and enrichment only add edges).
Status IndexRun::place_routes() {
  return stage("routes", [&]() -> Status {
    attach_routes(graph_, extractions_);
    placed_routes_ = place_route_nodes(graph_);
    return Status();
  });
}

// The node tables' key orders, most of their write, are sorted from here on
// beside the call resolution (whose serial part leaves a core free) and the
// enrichment passes (which run on one core). Both only read the nodes. The
// orders then sit beside the extractions not yet resolved, which adds to the
// run's peak memory on a large repository (BENCHMARKS.md has the figures).
void IndexRun::sort_node_orders_ahead() {
  if (!placed_routes_) return;
  sort_node_orders_.start([this] { node_orders_ = NodeTableOrders::sort(graph_); });
}

// Resolution only reads the registry and the graph, so files are resolved on
// the worker pool; the edges then go into the graph in file order, as a
// serial pass would add them.
Status IndexRun::resolve_calls() {
  return stage("calls", [&]() -> Status {
    // Ids given at the write change the node tables' keys: sorted there.
    if (!ids_at_write_) sort_node_orders_ahead();
    std::vector<std::vector<ResolvedCall>> resolved(files_.size());
    std::unique_ptr<ProductResolver> product;
    if (rules_ == RuleSet::kProduct) {
      VEXLIN_ASSIGN_OR_RETURN(product, ProductResolver::prepare(files_, extractions_));
    }
    const bool all_resolved = parallel_for(files_.size(), [&](size_t i) {
      resolved[i] =
          product ? product_file_calls(*product, resolver_, graph_, project_, i, files_[i],
                                       extractions_[i])
                  : resolve_file_calls(resolver_, graph_, project_, files_[i], extractions_[i]);
      // A file's extraction is spent once its calls are resolved; freed here,
      // it is gone before the call edges are added to the graph.
      extractions_[i] = FileExtraction{};
    });
    if (!all_resolved || interrupt_requested()) return EngineError::interrupted();
    product.reset();
    for (std::vector<ResolvedCall>& calls : resolved) {
      if (rules_ == RuleSet::kProduct) {
        add_product_call_edges(graph_, calls);
      } else {
        for (const ResolvedCall& call : calls) {
          Edge e = structural_edge(call.source, call.target, EdgeType::kCalls);
          e.confidence = call.confidence;
          graph_.add_edge(std::move(e));
        }
      }
      std::vector<ResolvedCall>().swap(calls);
    }
    extractions_.clear();
    extractions_.shrink_to_fit();
    // The resolver is not needed any more; its memory is a few large blocks.
    resolver_ = CallResolver{};
    return Status();
  });
}

// The enrichment records one time per pass itself.
Status IndexRun::enrich() {
  return stage(
      "enrichment",
      [&]() -> Status {
        EnrichmentAhead ahead{std::move(placed_routes_), nullptr,
                              [this]() -> const std::vector<CoChangePair>& {
                                if (!co_change_pairs_given_) {
                                  if (CoChangeLogPtr log = co_change_log_.take()) {
                                    co_change_pairs_ = vexlin::co_change_pairs(*log);
                                    co_change_oldest_ = vexlin::co_change_oldest_commit(*log);
                                  }
                                }
                                return co_change_pairs_;
                              }};
        return run_enrichment(graph_, path_, times_, std::move(ahead));
      },
      /*timed=*/false);
}

// Two things run beside the graph write, which needs neither: taking the file
// stamps (a stat per file), and then handing what extraction freed back to
// the system before the write adds the database's pages to the peak. Trimming
// is worth its time only when the write is large.
Status IndexRun::write() {
  return stage("stamps and database write", [&]() -> Status {
    constexpr size_t kTrimAboveRecords = 250'000;
    const bool trim = graph_.node_count() + graph_.edge_count() > kTrimAboveRecords;
    std::vector<FileStampEntry> stamps;
    bool stamps_failed = false;
    BackgroundTask beside_write;
    beside_write.start([this, &stamps, &stamps_failed, trim] {
      try {
        stamps.reserve(files_.size());
        for (const SourceFile& f : files_) {
          if (auto stamp = read_file_stamp(f.fs_path)) stamps.push_back({f.rel_path, *stamp});
        }
      } catch (const std::bad_alloc&) {
        stamps_failed = true;
      }
      if (trim) malloc_trim(0);
    });
    auto take_stamps = [&]() -> Result<std::vector<FileStampEntry>> {
      beside_write.wait();
      if (stamps_failed) return EngineError::io_errno(ENOMEM);
      return std::move(stamps);
    };
    if (ids_at_write_) {
      if (ids_at_write_->size() != graph_.node_count()) {
        return EngineError::message("internal: ids given for another number of nodes");
      }
      graph_.reassign_ids(*ids_at_write_);
    }
    node_count_ = graph_.node_count();
    edge_count_ = graph_.edge_count();
    sort_node_orders_.wait();
    if (write_in_place_) {
      return update_database(db_path_, graph_, project_, take_stamps, times_);
    }
    // The write takes the graph's nodes and edges.
    return write_database(db_path_, graph_, project_, take_stamps,
                          ids_at_write_ ? nullptr : &node_orders_, seal_form_, rules_);
  });
}

}  // namespace vexlin
