#include "core/graph/index_pipeline.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "core/base/background_task.h"
#include "core/base/interrupt.h"
#include "core/enrich/driver.h"
#include "core/enrich/routes.h"
#include "core/extract/extract.h"
#include "core/extract/worker_pool.h"
#include "core/graph/code_graph.h"
#include "core/graph/project_name.h"
#include "core/resolve/registry.h"
#include "core/store/graph_writer.h"
#include "core/store/store.h"
#include "core/walk/walk.h"

namespace vexlin {
namespace {

std::atomic<bool> g_pipeline_busy{false};

std::string file_qualified_name(std::string_view project, std::string_view rel_path) {
  std::string q;
  q.reserve(project.size() + rel_path.size() + 12);
  q.append(project).append("::").append(rel_path).append("::__file__");
  return q;
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return tail.empty() ? path : tail;
}

std::string_view parent_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

Edge structural_edge(uint64_t source, uint64_t target, EdgeType type) {
  Edge e;
  e.source_id = source;
  e.target_id = target;
  e.edge_type = type;
  return e;
}

// Builds Folder nodes on demand, each once, with the containment chain up to
// the Project node.
class FolderBuilder {
 public:
  FolderBuilder(CodeGraph& graph, std::string_view project) : graph_(graph), project_(project) {}

  // The qualified name of the container of directory dir ("" is the project).
  std::string ensure(std::string_view dir) {
    if (dir.empty()) return std::string(project_);
    std::string q;
    q.append(project_).append("::__folder__::").append(dir);
    if (created_.count(q)) return q;
    uint64_t id = graph_.add_node(
        make_node(NodeLabel::kFolder, std::string(last_component(dir)), q, std::nullopt, 0, 0));
    created_.insert(q);
    std::string parent = ensure(parent_dir(dir));
    if (auto pos = graph_.find_by_qualified_name(parent)) {
      graph_.add_edge(structural_edge(graph_.node_at(*pos).id, id, EdgeType::kContainsFolder));
    }
    return q;
  }

 private:
  CodeGraph& graph_;
  std::string_view project_;
  std::unordered_set<std::string> created_;
};

std::optional<uint64_t> node_id(const CodeGraph& graph, std::string_view qualified_name) {
  auto pos = graph.find_by_qualified_name(qualified_name);
  if (!pos) return std::nullopt;
  return graph.node_at(*pos).id;
}

// Writes each route onto its handler as "route_path" / "route_method".
void attach_routes(CodeGraph& graph, const std::vector<FileExtraction>& extractions) {
  // The first Function or Method node in insertion order that bears a name:
  // the handler of routes that name their handler only by name.
  // Built on the first route that needs it: most repositories have none.
  std::unordered_map<std::string_view, size_t> first_by_name;
  bool first_by_name_built = false;
  auto handler_by_name = [&](std::string_view name) -> const Node* {
    if (!first_by_name_built) {
      first_by_name_built = true;
      for (size_t i = 0; i < graph.node_count(); ++i) {
        const Node& n = graph.node_at(i);
        if (n.label == NodeLabel::kFunction || n.label == NodeLabel::kMethod) {
          first_by_name.emplace(n.name, i);
        }
      }
    }
    auto it = first_by_name.find(name);
    return it == first_by_name.end() ? nullptr : &graph.node_at(it->second);
  };
  for (const FileExtraction& fx : extractions) {
    for (const RouteRecord& route : fx.routes) {
      std::string handler;
      if (!route.handler_qualified_name.empty()) {
        handler = route.handler_qualified_name;
      } else if (!route.handler_name.empty()) {
        const Node* named = handler_by_name(route.handler_name);
        if (named == nullptr) continue;
        handler = named->qualified_name;
      } else {
        continue;
      }
      if (!graph.set_node_property(handler, "route_path", route.path)) continue;
      const Node& node = graph.node_at(*graph.find_by_qualified_name(handler));
      const std::string* present = node.properties.get("route_method");
      std::string methods;
      if (present == nullptr || present->empty()) {
        methods = route.method;
      } else if (route.method.empty() || present->find(route.method) != std::string::npos) {
        continue;
      } else {
        methods = *present + "," + route.method;
      }
      graph.set_node_property(handler, "route_method", std::move(methods));
    }
  }
}

// git's log for the co-change pass, read from the start of the run on a
// thread of its own instead of after the calls: the walk leaves a core free,
// and the log is counted as it arrives, with no graph needed. A run that ends
// early stops git.
class CoChangeLogAhead {
 public:
  explicit CoChangeLogAhead(std::string_view repo_path) {
    if (!has_git_entry(repo_path)) return;
    task_.start([this, repo = std::string(repo_path)] {
      try {
        log_ = read_co_change_log(repo, &cancel_);
      } catch (const std::bad_alloc&) {
        log_ = nullptr;  // the history is a hint: no edges
      }
    });
  }
  ~CoChangeLogAhead() {
    cancel_.store(true, std::memory_order_release);
    task_.wait();
  }
  CoChangeLogAhead(const CoChangeLogAhead&) = delete;
  CoChangeLogAhead& operator=(const CoChangeLogAhead&) = delete;

  // The counted log (waiting for git), or none.
  CoChangeLogPtr take() {
    task_.wait();
    return std::move(log_);
  }

 private:
  std::atomic<bool> cancel_{false};
  CoChangeLogPtr log_;
  BackgroundTask task_;
};

std::optional<FileStamp> stamp_of(const std::string& fs_path) {
  struct stat st;
  if (::stat(fs_path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  stamp.mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  stamp.size = static_cast<uint64_t>(st.st_size);
  return stamp;
}

}  // namespace

std::optional<PipelineBusyGuard> PipelineBusyGuard::try_acquire() {
  bool expected = false;
  if (!g_pipeline_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    return std::nullopt;
  }
  return PipelineBusyGuard();
}

PipelineBusyGuard::~PipelineBusyGuard() {
  if (held_) g_pipeline_busy.store(false, std::memory_order_release);
}

Result<IndexResult> index_repository(std::string_view path, bool fast) {
  VEXLIN_TRY_STATUS(prepare_cache_dir(kCacheDir));
  std::string project = project_name_from_path(path);
  std::string db_path = database_path_for(kCacheDir, project);
  std::optional<PipelineBusyGuard> busy = PipelineBusyGuard::try_acquire();
  if (!busy) return EngineError::busy();
  return run_index(path, db_path, fast);
}

Result<IndexResult> run_index(std::string_view path, const std::string& db_path, bool fast,
                              StageTimes* times) {
  auto started = std::chrono::steady_clock::now();
  if (times != nullptr) times->restart();
  std::string project = project_name_from_path(path);
  auto elapsed_ms = [&] {
    auto d = std::chrono::steady_clock::now() - started;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };

  // Between stages the caller may ask the run to stop (Ctrl-C in the host).
  // Nothing changes on disk before the final rename, so stopping, like a
  // failed run, leaves the previous database as it was.
  auto stop_requested = [] { return interrupt_requested(); };

  CoChangeLogAhead co_change_log(path);
  VEXLIN_ASSIGN_OR_RETURN(std::vector<SourceFile> files, walk_repository(path, fast));
  if (files.empty()) return IndexResult{project, 0, 0, elapsed_ms()};
  if (stop_requested()) return EngineError::interrupted();
  mark_stage(times, "walk");

  // A previous database another handle holds, or that is no database, stops
  // the run here and stays where it is. Otherwise it stays too, answering
  // queries, until the new one replaces it whole.
  VEXLIN_TRY_STATUS(check_previous_database(db_path));
  remove_orphaned_temp_files(parent_dir(db_path));
  mark_stage(times, "old database checked");

  CodeGraph graph(project, std::string(path), 1);
  graph.add_node(make_node(NodeLabel::kProject, project, project, std::nullopt, 0, 0));
  {
    FolderBuilder folders(graph, project);
    for (const SourceFile& f : files) {
      uint64_t file_id =
          graph.add_node(make_node(NodeLabel::kFile, std::string(last_component(f.rel_path)),
                                   file_qualified_name(project, f.rel_path), f.path, 0, 0));
      std::string container = folders.ensure(parent_dir(f.rel_path));
      if (auto cid = node_id(graph, container)) {
        graph.add_edge(structural_edge(*cid, file_id, EdgeType::kContainsFile));
      }
    }
  }

  mark_stage(times, "project, folders, files");

  std::vector<FileExtraction> extractions;
  {
    std::vector<Result<FileExtraction>> outcomes = read_and_extract_all(files, project);
    if (stop_requested()) return EngineError::interrupted();
    for (auto& outcome : outcomes) {
      if (!outcome.ok()) return std::move(outcome).take_error();
    }
    extractions.reserve(outcomes.size());
    for (auto& outcome : outcomes) extractions.push_back(std::move(outcome).value());
  }

  mark_stage(times, "read and extract");

  CallResolver resolver;
  {
    // Sized once: growing maps of a million entries rehash them again and again.
    size_t definitions = 0;
    for (const FileExtraction& fx : extractions) definitions += fx.definitions.size();
    graph.reserve_nodes(graph.node_count() + definitions);
    graph.reserve_edges(graph.edge_count() + definitions);
    resolver.reserve(definitions);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    std::optional<uint64_t> file_id = node_id(graph, file_qualified_name(project, f.rel_path));
    // Definitions are not needed after this stage: their texts move into the nodes.
    for (Definition& d : extractions[i].definitions) {
      // A qualified name keeps its node (and id) from here on: a later node
      // of the same name merges into it.
      const size_t nodes_before = graph.node_count();
      uint64_t id =
          graph.add_node(make_node(d.label, std::move(d.name), std::move(d.qualified_name),
                                   f.rel_path, d.line_start, d.line_end));
      // The name moved into the node; a new node is the last one, a merged
      // one is found by its id.
      const bool added = graph.node_count() > nodes_before;
      const Node& node = graph.node_at(added ? graph.node_count() - 1 : *graph.find_by_id(id));
      resolver.register_definition(node.qualified_name, id);
      if (!file_id) continue;
      // A node that did not exist yet (under an id of its own) has no edge
      // at all, so its containment edge needs no duplicate check.
      if (added && graph.ids_unique()) {
        graph.add_new_edge(*file_id, id, EdgeType::kContainsFile);
      } else {
        graph.add_edge(structural_edge(*file_id, id, EdgeType::kContainsFile));
      }
    }
    std::vector<Definition>().swap(extractions[i].definitions);
  }

  mark_stage(times, "definitions");
  attach_routes(graph, extractions);
  // The Route nodes of the enrichment go in now, which leaves the nodes
  // final after this stage (calls and enrichment only add edges).
  std::optional<PlacedRoutes> placed_routes = place_route_nodes(graph);
  mark_stage(times, "routes");
  if (stop_requested()) return EngineError::interrupted();

  // The node tables' key orders, most of their write, are sorted from here
  // on beside the call resolution (whose serial part leaves a core free) and
  // the enrichment passes (which run on one core). Both only read the nodes.
  // The orders then sit beside the extractions not yet resolved: on 100,000
  // files some 95 MB more at the run's peak, for 0.1 s less on 10,000.
  NodeTableOrders node_orders;
  BackgroundTask sort_node_orders;
  if (placed_routes) {
    sort_node_orders.start([&node_orders, &graph] { node_orders = NodeTableOrders::sort(graph); });
  }

  // Resolution only reads the registry and the graph, so files are resolved
  // on the worker pool; the edges then go into the graph in file order, as a
  // serial pass would add them.
  struct ResolvedCall {
    uint64_t source;
    uint64_t target;
    double confidence;
  };
  std::vector<std::vector<ResolvedCall>> resolved(files.size());
  const bool all_resolved = parallel_for(files.size(), [&](size_t i) {
    const SourceFile& f = files[i];
    FileExtraction& fx = extractions[i];
    const std::string file_qn = file_qualified_name(project, f.rel_path);
    // Calls come in runs from one caller; its id is looked up once per run.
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
      resolved[i].push_back({*source, resolution->target_id, resolution->confidence});
    }
    // A file's extraction is spent once its calls are resolved; freed here,
    // it is gone before the call edges are added to the graph.
    fx = FileExtraction{};
  });
  if (!all_resolved || stop_requested()) return EngineError::interrupted();
  for (std::vector<ResolvedCall>& calls : resolved) {
    for (const ResolvedCall& call : calls) {
      Edge e = structural_edge(call.source, call.target, EdgeType::kCalls);
      e.confidence = call.confidence;
      graph.add_edge(std::move(e));
    }
    std::vector<ResolvedCall>().swap(calls);
  }
  extractions.clear();
  extractions.shrink_to_fit();
  // The resolver is not needed any more; its memory is a few large blocks.
  resolver = CallResolver{};

  mark_stage(times, "calls");
  if (stop_requested()) return EngineError::interrupted();
  EnrichmentAhead ahead{std::move(placed_routes),
                        [&co_change_log] { return co_change_log.take(); }};
  VEXLIN_TRY_STATUS(run_enrichment(graph, path, times, std::move(ahead)));
  if (stop_requested()) return EngineError::interrupted();

  // Two things run beside the graph write, which needs neither: taking the
  // file stamps (a stat per file), and then handing what extraction freed
  // back to the system before the write adds the database's pages to the
  // peak. Trimming takes some milliseconds (most of a second for a million
  // nodes), worth it only when the write is large.
  constexpr size_t kTrimAboveRecords = 250'000;
  const bool trim = graph.node_count() + graph.edge_count() > kTrimAboveRecords;
  std::vector<FileStampEntry> stamps;
  bool stamps_failed = false;
  BackgroundTask beside_write;
  beside_write.start([&files, &stamps, &stamps_failed, trim] {
    try {
      stamps.reserve(files.size());
      for (const SourceFile& f : files) {
        if (auto stamp = stamp_of(f.fs_path)) stamps.push_back({f.rel_path, *stamp});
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
  const size_t node_count = graph.node_count();
  const size_t edge_count = graph.edge_count();
  sort_node_orders.wait();
  // The write takes the graph's nodes and edges.
  VEXLIN_TRY_STATUS(write_database(db_path, graph, project, take_stamps, &node_orders));
  mark_stage(times, "stamps and database write");

  return IndexResult{project, node_count, edge_count, elapsed_ms()};
}

}  // namespace vexlin
