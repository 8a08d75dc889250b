// vexlin._engine: what the vexlin package needs from the core beyond the
// fourteen functions of vexlin_py, whose surface is fixed. Its calls release
// the interpreter lock while the engine works, so a command line can draw
// progress and a server can go on answering during an index run.
//
//   index(path, fast=False) -> str          the index run's result document
//   cancel() -> None                        asks the running index() to stop
//   progress() -> (stage | None, files_read, files_total)
//   export_graph(db_path) -> str            see graph_documents.h
//   neighbourhood(db_path, qualified_name, direction="both", depth=1,
//                 edge_types=None, max_nodes=500, candidates="exclude") -> str
//                                           candidate calls left out, "only"
//                                           or "include"d
//   graph_stats(db_path, hotspots=10) -> str  see graph_documents.h
//   database_path(repo_path) -> str         where index() writes that repository
//   update(path, fast=False, changed=None, full=False, db_path=None) -> str
//                                           brings the database up to date (see
//                                           core/pipeline/update_run.h); db_path
//                                           None: the one database_path() names
//   update_state_path(db_path) -> str       the file beside the database that
//                                           update() keeps its state in
//   rule_set(db_path) -> str                "product" or "engine": the rules that
//                                           wrote the database
//   neighbourhoods(db_path, qualified_names, direction="both", depth=1,
//                  edge_types=None, max_nodes=500, edges=True) -> str
//                                           a JSON list: neighbourhood() of each
//                                           name in turn, read in one call (edges
//                                           False: each "edges" list left empty)
//   search_nodes, trace_path, get_snippet, get_architecture, detect_changes,
//   index_status, list_projects             as vexlin_py's functions of the same
//                                           names (same arguments, same
//                                           documents), under this module's locks
//
// Locks (core/store/file_lock.h): every read takes a shared lock on the
// database file, so reads never exclude each other, and waits for a writer
// inside the engine (up to kReadLockTimeoutMs); index() and update() take
// the file exclusively, waiting for readers (up to kWriteLockTimeoutMs).
// Only then does a call fail with the lock message. vexlin_py keeps its
// exclusive lock and its immediate failure.
//
// index() and update() follow the product's rules for definitions and calls
// (core/resolve/rule_set.h); a database of the engine's rules is rebuilt.
//   walk_keeps_directory(name, fast=False) -> bool
//   walk_takes_file(name, fast=False) -> bool
//                                           the walk's own filters, for a watcher
//                                           that decides which paths can matter
//
// Engine errors are RuntimeError with the error's display text, as in
// vexlin_py; a stopped run raises KeyboardInterrupt. Any C++ exception is an
// internal fault, raised as _engine.InternalFault (derived from
// BaseException). One store handle per database file may be open in a
// process at a time (the file lock is per open), so callers serialise calls
// on one database themselves.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "bindings/documents.h"
#include "bindings/engine/graph_documents.h"
#include "bindings/json_writer.h"
#include "bindings/module_init.h"
#include "bindings/py_args.h"
#include "bindings/py_errors.h"
#include "core/base/interrupt.h"
#include "core/base/progress.h"
#include "core/graph/project_name.h"
#include "core/pipeline/database_files.h"
#include "core/pipeline/index_pipeline.h"
#include "core/pipeline/update_run.h"
#include "core/pipeline/update_state.h"
#include "core/query/catalogue.h"
#include "core/query/neighbourhood.h"
#include "core/query/queries.h"
#include "core/store/file_lock.h"
#include "core/store/store.h"
#include "core/walk/walk.h"

namespace vexlin::engine {
namespace {

PyObject* g_internal_fault = nullptr;
std::atomic<bool> g_cancel{false};

// Runs work without the interpreter lock and turns its outcome into a Python
// result. work returns Result<std::string>; it must touch no Python object.
template <class Work>
PyObject* run_unlocked(Work work) {
  std::optional<Result<std::string>> outcome;
  std::string fault;
  Py_BEGIN_ALLOW_THREADS;
  try {
    outcome.emplace(work());
  } catch (const std::exception& e) {
    fault = e.what()[0] ? e.what() : "internal fault";
  } catch (...) {
    fault = "internal fault";
  }
  Py_END_ALLOW_THREADS;
  if (!outcome) {
    PyErr_SetString(g_internal_fault, fault.c_str());
    return nullptr;
  }
  if (!outcome->ok()) return raise_engine_error(outcome->error());
  return text_result(outcome->value());
}

// run_unlocked for a read: the database is locked shared, waiting for a
// writer.
template <class Work>
PyObject* read_unlocked(Work work) {
  return run_unlocked([&]() -> Result<std::string> {
    ScopedLockPolicy shared({LockKind::kShared, kReadLockTimeoutMs});
    return work();
  });
}

// The lock a run that writes takes: exclusive, waiting for readers.
constexpr LockPolicy kWriterLock{LockKind::kExclusive, kWriteLockTimeoutMs};

PyObject* index(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"path", "fast", nullptr};
  const char* path = nullptr;
  int fast = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|p:index", const_cast<char**>(kw), &path,
                                   &fast)) {
    return nullptr;
  }
  std::string repo(path);
  g_cancel.store(false);
  return run_unlocked([&]() -> Result<std::string> {
    // The poll runs on this thread, which holds no interpreter lock: it asks
    // the flag cancel() sets, never the interpreter's signal handlers.
    ScopedInterruptPoll poll([] { return g_cancel.load(std::memory_order_relaxed); });
    ScopedLockPolicy exclusive(kWriterLock);
    Result<IndexResult> result = vexlin::index_repository(repo, fast != 0, RuleSet::kProduct);
    run_progress().reset();
    if (!result.ok()) return std::move(result).take_error();
    return render_index_result(*result);
  });
}

std::string render_update_result(const UpdateResult& r) {
  JsonWriter w;
  w.begin_object();
  write_index_result_fields(w, r.index);
  w.key("mode");
  w.string(r.mode);
  w.key("reason");
  if (r.reason.empty() || r.mode != "rebuild") {
    w.null();
  } else {
    w.string(r.reason);
  }
  w.key("files_total");
  w.unsigned_int(r.files_total);
  w.key("files_added");
  w.unsigned_int(r.files_added);
  w.key("files_changed");
  w.unsigned_int(r.files_changed);
  w.key("files_deleted");
  w.unsigned_int(r.files_deleted);
  w.key("walked");
  w.boolean(r.walked);
  w.key("co_change");
  w.string(r.co_change);
  w.end_object();
  return w.take();
}

// None, or a sequence of path texts.
bool parse_paths(PyObject* obj, std::optional<std::vector<std::string>>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "changed must be a sequence of paths, not one text");
    return false;
  }
  PyObject* items = PySequence_Fast(obj, "changed must be a sequence of paths");
  if (items == nullptr) return false;
  out.emplace();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The file system's own bytes (str, bytes or a path object), so a name
    // that is not UTF-8 arrives as it is and is matched as it is.
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(items, i), &bytes)) {
      Py_DECREF(items);
      return false;
    }
    out->emplace_back(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  }
  Py_DECREF(items);
  return true;
}

PyObject* update(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"path", "fast", "changed", "full", "db_path", nullptr};
  const char* path = nullptr;
  int fast = 0;
  PyObject* changed = nullptr;
  int full = 0;
  const char* db_path = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|pOpz:update", const_cast<char**>(kw), &path,
                                   &fast, &changed, &full, &db_path)) {
    return nullptr;
  }
  UpdateRequest request;
  request.fast = fast != 0;
  request.full = full != 0;
  request.rules = RuleSet::kProduct;
  if (!parse_paths(changed, request.changed)) return nullptr;
  std::string repo(path);
  std::optional<std::string> db;
  if (db_path != nullptr) db.emplace(db_path);
  g_cancel.store(false);
  return run_unlocked([&]() -> Result<std::string> {
    ScopedInterruptPoll poll([] { return g_cancel.load(std::memory_order_relaxed); });
    ScopedLockPolicy exclusive(kWriterLock);
    Result<UpdateResult> result = db ? vexlin::update_repository_at(repo, *db, request)
                                     : vexlin::update_repository(repo, request);
    run_progress().reset();
    if (!result.ok()) return std::move(result).take_error();
    return render_update_result(*result);
  });
}

PyObject* update_state_path(PyObject*, PyObject* args) {
  const char* db = nullptr;
  if (!PyArg_ParseTuple(args, "s:update_state_path", &db)) return nullptr;
  return text_result(vexlin::update_state_path(db));
}

// name: str or bytes (the file system's bytes), a single path component.
template <class Decide>
PyObject* walk_filter(PyObject* args, PyObject* kwargs, const char* format, Decide decide) {
  static const char* kw[] = {"name", "fast", nullptr};
  PyObject* name = nullptr;
  int fast = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw),
                                   PyUnicode_FSConverter, &name, &fast)) {
    return nullptr;
  }
  const std::string_view bytes(PyBytes_AS_STRING(name),
                               static_cast<size_t>(PyBytes_GET_SIZE(name)));
  const bool yes = decide(bytes, fast != 0);
  Py_DECREF(name);
  return PyBool_FromLong(yes ? 1 : 0);
}

PyObject* walk_keeps_directory(PyObject*, PyObject* args, PyObject* kwargs) {
  return walk_filter(args, kwargs, "O&|p:walk_keeps_directory",
                     [](std::string_view name, bool fast) { return keep_directory(name, fast); });
}

PyObject* walk_takes_file(PyObject*, PyObject* args, PyObject* kwargs) {
  return walk_filter(args, kwargs, "O&|p:walk_takes_file", [](std::string_view name, bool fast) {
    return !is_skipped_file(name, fast) &&
           detect_language(name, WalkLanguages::kProduct).has_value();
  });
}

PyObject* cancel(PyObject*, PyObject*) {
  g_cancel.store(true);
  Py_RETURN_NONE;
}

PyObject* progress(PyObject*, PyObject*) {
  const RunProgress& p = run_progress();
  const char* stage = p.stage.load(std::memory_order_relaxed);
  PyObject* name = stage != nullptr ? PyUnicode_FromString(stage) : Py_NewRef(Py_None);
  if (name == nullptr) return nullptr;
  return Py_BuildValue(
      "(NKK)", name, static_cast<unsigned long long>(p.files_read.load(std::memory_order_relaxed)),
      static_cast<unsigned long long>(p.files_total.load(std::memory_order_relaxed)));
}

PyObject* export_graph(PyObject*, PyObject* args) {
  const char* db_path = nullptr;
  if (!PyArg_ParseTuple(args, "s:export_graph", &db_path)) return nullptr;
  std::string path(db_path);
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(path));
    return render_graph_export(store);
  });
}

bool parse_direction(const char* text, WalkDirection& out) {
  const std::string_view d(text);
  if (d == "out") {
    out = WalkDirection::kOutbound;
  } else if (d == "in") {
    out = WalkDirection::kInbound;
  } else if (d == "both") {
    out = WalkDirection::kBoth;
  } else {
    PyErr_Format(PyExc_ValueError, "direction must be 'in', 'out' or 'both', not '%s'", text);
    return false;
  }
  return true;
}

// None: every type; else an iterable of constant forms such as "CALLS".
bool parse_edge_types(PyObject* obj, std::vector<EdgeType>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  PyObject* items = PySequence_Fast(obj, "edge_types must be a sequence of edge type names");
  if (items == nullptr) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  for (Py_ssize_t i = 0; i < n; ++i) {
    const char* name = PyUnicode_AsUTF8(PySequence_Fast_GET_ITEM(items, i));
    if (name == nullptr) {
      Py_DECREF(items);
      return false;
    }
    std::optional<EdgeType> type = edge_type_from_constant(name);
    if (!type) {
      PyErr_Format(PyExc_ValueError, "unknown edge type '%s'", name);
      Py_DECREF(items);
      return false;
    }
    out.push_back(*type);
  }
  Py_DECREF(items);
  return true;
}

PyObject* neighbourhood(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"db_path",    "qualified_name", "direction",  "depth",
                             "edge_types", "max_nodes",      "candidates", nullptr};
  const char* db_path = nullptr;
  const char* qualified_name = nullptr;
  const char* direction = "both";
  unsigned int depth = 1;
  PyObject* types = nullptr;
  unsigned long long max_nodes = 500;
  const char* candidates = "exclude";
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "ss|sIOKs:neighbourhood", const_cast<char**>(kw),
                                   &db_path, &qualified_name, &direction, &depth, &types,
                                   &max_nodes, &candidates)) {
    return nullptr;
  }
  NeighbourhoodParams params;
  params.qualified_name = qualified_name;
  params.depth = depth;
  params.max_nodes = max_nodes;
  const std::string_view which(candidates);
  if (which == "only") {
    params.candidates = CandidateCalls::kOnly;
  } else if (which == "include") {
    params.candidates = CandidateCalls::kIncluded;
  } else if (which != "exclude") {
    PyErr_SetString(PyExc_ValueError, "candidates must be \"exclude\", \"only\" or \"include\"");
    return nullptr;
  }
  if (!parse_direction(direction, params.direction) ||
      !parse_edge_types(types, params.edge_types)) {
    return nullptr;
  }
  std::string path(db_path);
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(path));
    VEXLIN_ASSIGN_OR_RETURN(Neighbourhood hood, vexlin::neighbourhood(store, params));
    return render_neighbourhood(hood);
  });
}

PyObject* neighbourhoods(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"db_path",    "qualified_names", "direction", "depth",
                             "edge_types", "max_nodes",       "edges",     nullptr};
  const char* db_path = nullptr;
  PyObject* names = nullptr;
  const char* direction = "both";
  unsigned int depth = 1;
  PyObject* types = nullptr;
  unsigned long long max_nodes = 500;
  int with_edges = 1;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|sIOKp:neighbourhoods", const_cast<char**>(kw),
                                   &db_path, &names, &direction, &depth, &types, &max_nodes,
                                   &with_edges)) {
    return nullptr;
  }
  NeighbourhoodParams params;
  params.depth = depth;
  params.max_nodes = max_nodes;
  if (!parse_direction(direction, params.direction) ||
      !parse_edge_types(types, params.edge_types)) {
    return nullptr;
  }
  if (PyUnicode_Check(names)) {
    PyErr_SetString(PyExc_TypeError, "qualified_names must be a sequence of names, not one text");
    return nullptr;
  }
  PyObject* items = PySequence_Fast(names, "qualified_names must be a sequence of names");
  if (items == nullptr) return nullptr;
  std::vector<std::string> starts;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  starts.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(PySequence_Fast_GET_ITEM(items, i), &size);
    if (name == nullptr) {
      Py_DECREF(items);
      return nullptr;
    }
    starts.emplace_back(name, static_cast<size_t>(size));
  }
  Py_DECREF(items);
  std::string path(db_path);
  // One handle and one lock for every start: the same walks neighbourhood()
  // makes one call each, and so the same answers, read from one version of
  // the graph.
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(path));
    std::string out = "[";
    for (size_t i = 0; i < starts.size(); ++i) {
      params.qualified_name = std::move(starts[i]);
      VEXLIN_ASSIGN_OR_RETURN(Neighbourhood hood, vexlin::neighbourhood(store, params));
      // A caller that reads only the steps is spared the edges among them.
      if (with_edges == 0) hood.edges.clear();
      if (i != 0) out.push_back(',');
      out += render_neighbourhood(hood);
    }
    out.push_back(']');
    return out;
  });
}

// The queries vexlin_py answers, with its arguments and documents, read
// under this module's shared lock (see the top of this file).
using py::match_arguments;
using py::Signature;
using py::to_optional_bool;
using py::to_optional_text;
using py::to_optional_u32;
using py::to_text;

#define VEXLIN_MATCH(sig)     \
  std::array<PyObject*, 8> a; \
  if (!match_arguments(sig, args, nargs, kwnames, a)) return nullptr

constexpr Signature kSearchNodes{"search_nodes",
                                 {"db_path", "query", "label", "limit", "name_pattern",
                                  "max_degree", "exclude_entry_points", "relationship"},
                                 8,
                                 2};
constexpr Signature kTracePath{"trace_path", {"db_path", "from_qn", "to_qn", "max_depth"}, 4, 3};
constexpr Signature kGetSnippet{
    "get_snippet", {"db_path", "qualified_name", "repo_path", "context_lines"}, 4, 3};
constexpr Signature kGetArchitecture{"get_architecture", {"db_path", "project"}, 2, 2};
constexpr Signature kDetectChanges{"detect_changes", {"db_path", "repo_path"}, 2, 2};
constexpr Signature kIndexStatus{"index_status", {"db_path"}, 1, 1};
constexpr Signature kListProjects{"list_projects", {"cache_dir"}, 1, 1};

PyObject* search_nodes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kSearchNodes);
  std::string db_path;
  SearchParams params;
  std::optional<std::string> label;
  std::optional<bool> exclude;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "query", params.query) ||
      !to_optional_text(a[2], "label", label) || !to_optional_u32(a[3], "limit", params.limit) ||
      !to_optional_text(a[4], "name_pattern", params.name_pattern) ||
      !to_optional_u32(a[5], "max_degree", params.max_degree) ||
      !to_optional_bool(a[6], "exclude_entry_points", exclude) ||
      !to_optional_text(a[7], "relationship", params.relationship)) {
    return nullptr;
  }
  params.exclude_entry_points = exclude.value_or(false);
  // An unknown or differently capitalised label means no label filter.
  if (label) params.label = label_from_text(*label);
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
    VEXLIN_ASSIGN_OR_RETURN(std::vector<Node> nodes, vexlin::search_nodes(store, params));
    return render_nodes(nodes);
  });
}

PyObject* trace_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kTracePath);
  std::string db_path, from_qn, to_qn;
  std::optional<uint32_t> max_depth;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "from_qn", from_qn) ||
      !to_text(a[2], "to_qn", to_qn) || !to_optional_u32(a[3], "max_depth", max_depth)) {
    return nullptr;
  }
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
    VEXLIN_ASSIGN_OR_RETURN(std::vector<TraceStep> steps,
                            vexlin::trace_path(store, from_qn, to_qn, max_depth.value_or(5)));
    return render_trace(steps);
  });
}

PyObject* get_snippet(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kGetSnippet);
  std::string db_path, qualified_name, repo_path;
  std::optional<uint32_t> context;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "qualified_name", qualified_name) ||
      !to_text(a[2], "repo_path", repo_path) || !to_optional_u32(a[3], "context_lines", context)) {
    return nullptr;
  }
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
    VEXLIN_ASSIGN_OR_RETURN(
        std::optional<Snippet> snippet,
        vexlin::get_snippet(store, qualified_name, repo_path, context.value_or(3)));
    return snippet ? render_snippet(*snippet) : std::string("null");
  });
}

PyObject* get_architecture(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kGetArchitecture);
  std::string db_path, project;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "project", project)) return nullptr;
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
    VEXLIN_ASSIGN_OR_RETURN(Architecture arch, vexlin::get_architecture(store, project));
    return render_architecture(arch);
  });
}

PyObject* detect_changes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kDetectChanges);
  std::string db_path, repo_path;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "repo_path", repo_path)) return nullptr;
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(std::vector<FileChange> changes,
                            vexlin::detect_changes(db_path, repo_path));
    return render_file_changes(changes);
  });
}

PyObject* index_status(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kIndexStatus);
  std::string db_path;
  if (!to_text(a[0], "db_path", db_path)) return nullptr;
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(IndexStatus status, vexlin::index_status(db_path));
    return render_index_status(status);
  });
}

PyObject* list_projects(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kListProjects);
  std::string cache_dir;
  if (!to_text(a[0], "cache_dir", cache_dir)) return nullptr;
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(std::vector<ProjectEntry> projects, vexlin::list_projects(cache_dir));
    return render_projects(projects);
  });
}

#undef VEXLIN_MATCH

PyObject* graph_stats(PyObject*, PyObject* args) {
  const char* db_path = nullptr;
  unsigned int hotspots = 10;
  if (!PyArg_ParseTuple(args, "s|I:graph_stats", &db_path, &hotspots)) return nullptr;
  std::string path(db_path);
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(path));
    return render_graph_stats(store, hotspots);
  });
}

PyObject* rule_set(PyObject*, PyObject* args) {
  const char* db_path = nullptr;
  if (!PyArg_ParseTuple(args, "s:rule_set", &db_path)) return nullptr;
  std::string path(db_path);
  return read_unlocked([&]() -> Result<std::string> {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(path));
    VEXLIN_ASSIGN_OR_RETURN(std::optional<std::string> name, store.rule_set());
    return name ? *name : std::string(rule_set_name(RuleSet::kEngine));
  });
}

PyObject* database_path(PyObject*, PyObject* args) {
  const char* repo = nullptr;
  if (!PyArg_ParseTuple(args, "s:database_path", &repo)) return nullptr;
  try {
    return text_result(database_path_for(kCacheDir, project_name_from_path(repo)));
  } catch (const std::exception& e) {
    PyErr_SetString(g_internal_fault, e.what());
    return nullptr;
  }
}

PyMethodDef kFunctions[] = {
    {"index", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(index)),
     METH_VARARGS | METH_KEYWORDS,
     "index(path, fast=False)\n--\n\nIndex a repository (a full run)."},
    {"update", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(update)),
     METH_VARARGS | METH_KEYWORDS,
     "update(path, fast=False, changed=None, full=False, db_path=None)\n--\n\nBring the "
     "repository's "
     "database up to date with its tree: the graph a full run gives, unchanged nodes keeping "
     "their ids."},
    {"update_state_path", update_state_path, METH_VARARGS,
     "update_state_path(db_path)\n--\n\nThe file update() keeps its state in."},
    {"walk_keeps_directory",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(walk_keeps_directory)),
     METH_VARARGS | METH_KEYWORDS,
     "walk_keeps_directory(name, fast=False)\n--\n\nWhether the walk goes into a directory of "
     "this name (ignore files aside)."},
    {"walk_takes_file",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(walk_takes_file)),
     METH_VARARGS | METH_KEYWORDS,
     "walk_takes_file(name, fast=False)\n--\n\nWhether the walk takes a file of this name as a "
     "source file (ignore files aside)."},
    {"cancel", cancel, METH_NOARGS, "cancel()\n--\n\nAsk the running index() or update() to stop."},
    {"progress", progress, METH_NOARGS,
     "progress()\n--\n\n(stage or None, files read, files to read) of the running index()."},
    {"export_graph", export_graph, METH_VARARGS,
     "export_graph(db_path)\n--\n\nThe whole stored graph as JSON text."},
    {"neighbourhood", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(neighbourhood)),
     METH_VARARGS | METH_KEYWORDS,
     "neighbourhood(db_path, qualified_name, direction=\"both\", depth=1, edge_types=None, "
     "max_nodes=500, candidates=\"exclude\")\n--\n\nA breadth-first walk over chosen edge "
     "types, as JSON text; candidate calls left out, or \"only\" them, or \"include\"d."},
    {"neighbourhoods", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(neighbourhoods)),
     METH_VARARGS | METH_KEYWORDS,
     "neighbourhoods(db_path, qualified_names, direction=\"both\", depth=1, edge_types=None, "
     "max_nodes=500, edges=True)\n--\n\nneighbourhood() of each name in turn, as one JSON "
     "list, read in one call under one lock; edges=False leaves each \"edges\" list empty."},
#define VEXLIN_FN(name, doc)                                                              \
  {                                                                                       \
#name, reinterpret_cast < PyCFunction>(reinterpret_cast <void (*)()>(name)),          \
        METH_FASTCALL | METH_KEYWORDS, doc "\n--\n\nAs vexlin_py's, under a shared lock." \
  }
    VEXLIN_FN(search_nodes,
              "search_nodes(db_path, query, label=None, limit=None, name_pattern=None, "
              "max_degree=None, exclude_entry_points=None, relationship=None)"),
    VEXLIN_FN(trace_path, "trace_path(db_path, from_qn, to_qn, max_depth=None)"),
    VEXLIN_FN(get_snippet, "get_snippet(db_path, qualified_name, repo_path, context_lines=None)"),
    VEXLIN_FN(get_architecture, "get_architecture(db_path, project)"),
    VEXLIN_FN(detect_changes, "detect_changes(db_path, repo_path)"),
    VEXLIN_FN(index_status, "index_status(db_path)"),
    VEXLIN_FN(list_projects, "list_projects(cache_dir)"),
#undef VEXLIN_FN
    {"graph_stats", graph_stats, METH_VARARGS,
     "graph_stats(db_path, hotspots=10)\n--\n\nCounts by label, edge type and file extension, "
     "and the most-called definitions, as JSON text."},
    {"rule_set", rule_set, METH_VARARGS,
     "rule_set(db_path)\n--\n\nThe rules that wrote the database: \"product\" or \"engine\"."},
    {"database_path", database_path, METH_VARARGS,
     "database_path(repo_path)\n--\n\nThe database file index() writes for repo_path."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModuleDef = {PyModuleDef_HEAD_INIT,
                          "vexlin._engine",
                          "",
                          -1,
                          kFunctions,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

PyObject* create_module() {
  PyObject* module = PyModule_Create(&kModuleDef);
  if (module == nullptr) return nullptr;
  g_internal_fault = PyErr_NewExceptionWithDoc("vexlin._engine.InternalFault",
                                               "An internal fault inside the engine.",
                                               PyExc_BaseException, nullptr);
  if (g_internal_fault == nullptr ||
      PyModule_AddObjectRef(module, "InternalFault", g_internal_fault) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

}  // namespace
}  // namespace vexlin::engine

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__engine() {
  return vexlin::init_module_or_abort(vexlin::engine::create_module);
}
