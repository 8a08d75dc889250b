// The vexlin_py extension module: its function table, and the call frame
// every function runs through. A call matches and converts its arguments
// (bindings/py_args), runs one engine operation with plain values while
// holding the interpreter lock, and renders the result as JSON text
// (bindings/documents). Engine errors become RuntimeError with the error's
// display text; any C++ exception is an internal fault, raised as a type
// derived directly from BaseException so that `except Exception` does not
// swallow it. No C++ exception ever reaches the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bindings/documents.h"
#include "bindings/module_init.h"
#include "bindings/py_args.h"
#include "bindings/py_errors.h"
#include "core/base/interrupt.h"
#include "core/pipeline/index_pipeline.h"
#include "core/query/catalogue.h"
#include "core/query/queries.h"
#include "core/store/store.h"

namespace vexlin::py {
namespace {

// Every call_frame uses this exception type, and create_module makes it before any function can be
// called.
PyObject* g_internal_fault = nullptr;  // created once at module initialisation

// Turns an engine Result into the return value: an error is raised as RuntimeError or
// KeyboardInterrupt, and a value is rendered to JSON text and returned as a str.
template <class T, class Render>
PyObject* finish(Result<T> result, Render render) {
  if (!result.ok()) return raise_engine_error(result.error());
  return text_result(render(result.value()));
}

// Runs body, turning any escaping C++ exception into the internal-fault
// exception. A failure while doing that ends the process: there is no sound
// state left to return to the interpreter.
template <class Body>
PyObject* call_frame(Body body) {
  // std::exception is caught first so its what() text can become the message. An empty what()
  // falls back to "internal fault".
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      PyErr_SetString(g_internal_fault, e.what()[0] ? e.what() : "internal fault");
    } catch (...) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
  } catch (...) {
    try {
      PyErr_SetString(g_internal_fault, "internal fault");
    } catch (...) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
  }
  // Reached only after the internal-fault exception has been set.
  return nullptr;
}

// Declares the slot array `a` in the calling function and reads its args, nargs and kwnames by
// name. On a mismatch it returns nullptr with match_arguments' TypeError pending.
#define VEXLIN_MATCH(sig)     \
  std::array<PyObject*, 8> a; \
  if (!match_arguments(sig, args, nargs, kwnames, a)) return nullptr

// The parameter order here fixes the a[i] index that each function reads, and it must agree with
// the signature text in kFunctions. The last number counts the leading parameters that are
// required.
constexpr Signature kIndexRepository{"index_repository", {"path", "mode"}, 2, 1};
constexpr Signature kSearchNodes{"search_nodes",
                                 {"db_path", "query", "label", "limit", "name_pattern",
                                  "max_degree", "exclude_entry_points", "relationship"},
                                 8,
                                 2};
constexpr Signature kTracePath{"trace_path", {"db_path", "from_qn", "to_qn", "max_depth"}, 4, 3};
constexpr Signature kTraceFan{
    "trace_fan", {"db_path", "function_name", "direction", "depth"}, 4, 2};
constexpr Signature kTraceFanWithBody{
    "trace_fan_with_body",
    {"db_path", "function_name", "repo_path", "direction", "depth", "include_body"},
    6,
    3};
constexpr Signature kGetSnippet{
    "get_snippet", {"db_path", "qualified_name", "repo_path", "context_lines"}, 4, 3};
constexpr Signature kGetArchitecture{"get_architecture", {"db_path", "project"}, 2, 2};
constexpr Signature kSearchCode{"search_code", {"db_path", "repo_path", "pattern", "limit"}, 4, 3};
constexpr Signature kDetectChanges{"detect_changes", {"db_path", "repo_path"}, 2, 2};
constexpr Signature kIndexStatus{"index_status", {"db_path"}, 1, 1};
constexpr Signature kDeleteProject{"delete_project", {"db_path"}, 1, 1};
constexpr Signature kListProjects{"list_projects", {"cache_dir"}, 1, 1};
constexpr Signature kGetGraphSchema{"get_graph_schema", {"db_path"}, 1, 1};
constexpr Signature kManageAdr{"manage_adr", {"db_path", "action", "args"}, 3, 3};

PyObject* index_repository(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kIndexRepository);
  // Only the exact text "fast" selects the fast run. Any other mode, including unknown text, gives
  // a full run.
  std::string path, mode = "full";
  if (!to_text(a[0], "path", path)) return nullptr;
  if (a[1] != nullptr && !to_text(a[1], "mode", mode)) return nullptr;
  // The poll is installed only for the length of this lambda, so no other call is interrupted by
  // it.
  return call_frame([&] {
    // Ctrl-C during a long run: the run polls the host's signal handlers
    // between its steps (the interpreter lock is held throughout, so nothing
    // else would run them) and stops when one raises.
    ScopedInterruptPoll poll([] { return PyErr_CheckSignals() != 0; });
    return finish(vexlin::index_repository(path, mode == "fast"), render_index_result);
  });
}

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
  // An absent exclude_entry_points, or one given as None, means entry points are kept.
  params.exclude_entry_points = exclude.value_or(false);
  return call_frame([&]() -> PyObject* {
    // Each call opens the store named by db_path afresh, and no store is kept between calls. A
    // failure to open is reported like any engine error.
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    // An unknown or differently capitalised label means no label filter.
    if (label) params.label = label_from_text(*label);
    return finish(vexlin::search_nodes(*store, params), render_nodes);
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
  return call_frame([&]() -> PyObject* {
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    // Without max_depth, or with max_depth given as None, the search goes at most 5 deep.
    return finish(vexlin::trace_path(*store, from_qn, to_qn, max_depth.value_or(5)), render_trace);
  });
}

PyObject* trace_fan(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kTraceFan);
  // These defaults must match the "direction=\"both\", depth=3" text in kFunctions, since absent
  // arguments keep them.
  std::string db_path, name, direction = "both";
  uint32_t depth = 3;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "function_name", name) ||
      (a[2] != nullptr && !to_text(a[2], "direction", direction)) ||
      (a[3] != nullptr && !to_u32(a[3], "depth", depth))) {
    return nullptr;
  }
  return call_frame([&]() -> PyObject* {
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    return finish(vexlin::trace_fan(*store, name, direction, depth), render_trace);
  });
}

PyObject* trace_fan_with_body(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  VEXLIN_MATCH(kTraceFanWithBody);
  std::string db_path, name, repo_path, direction = "both";
  uint32_t depth = 3;
  bool include_body = false;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "function_name", name) ||
      !to_text(a[2], "repo_path", repo_path) ||
      (a[3] != nullptr && !to_text(a[3], "direction", direction)) ||
      (a[4] != nullptr && !to_u32(a[4], "depth", depth)) ||
      (a[5] != nullptr && !to_bool(a[5], "include_body", include_body))) {
    return nullptr;
  }
  return call_frame([&]() -> PyObject* {
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    return finish(
        vexlin::trace_fan_with_body(*store, name, repo_path, direction, depth, include_body),
        render_trace);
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
  return call_frame([&]() -> PyObject* {
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    // Without context_lines, or with context_lines given as None, 3 lines of context are used.
    auto snippet = vexlin::get_snippet(*store, qualified_name, repo_path, context.value_or(3));
    if (!snippet.ok()) return raise_engine_error(snippet.error());
    // A qualified name with no snippet returns the JSON text "null" as a str, not Python None.
    if (!snippet->has_value()) return PyUnicode_FromString("null");
    return text_result(render_snippet(**snippet));
  });
}

PyObject* get_architecture(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kGetArchitecture);
  std::string db_path, project;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "project", project)) return nullptr;
  return call_frame([&]() -> PyObject* {
    auto store = Store::open(db_path);
    if (!store.ok()) return raise_engine_error(store.error());
    return finish(vexlin::get_architecture(*store, project), render_architecture);
  });
}

PyObject* search_code(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kSearchCode);
  std::string db_path, repo_path, pattern;
  std::optional<uint32_t> limit;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "repo_path", repo_path) ||
      !to_text(a[2], "pattern", pattern) || !to_optional_u32(a[3], "limit", limit)) {
    return nullptr;
  }
  // Text search is not offered: the arguments are checked and the answer is
  // always an empty list of hits. Nothing is opened or read.
  return call_frame([&] { return text_result(render_code_hits({})); });
}

PyObject* detect_changes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kDetectChanges);
  std::string db_path, repo_path;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "repo_path", repo_path)) return nullptr;
  // detect_changes and the three functions after it take paths and open nothing here. The engine
  // call handles the database itself.
  return call_frame(
      [&] { return finish(vexlin::detect_changes(db_path, repo_path), render_file_changes); });
}

PyObject* index_status(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kIndexStatus);
  std::string db_path;
  if (!to_text(a[0], "db_path", db_path)) return nullptr;
  return call_frame([&] { return finish(vexlin::index_status(db_path), render_index_status); });
}

PyObject* delete_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kDeleteProject);
  std::string db_path;
  if (!to_text(a[0], "db_path", db_path)) return nullptr;
  return call_frame([&]() -> PyObject* {
    auto removed = vexlin::delete_project(db_path);
    if (!removed.ok()) return raise_engine_error(removed.error());
    // The engine's bool is returned as a Python bool rather than as JSON text.
    return PyBool_FromLong(*removed ? 1 : 0);
  });
}

PyObject* list_projects(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kListProjects);
  std::string cache_dir;
  if (!to_text(a[0], "cache_dir", cache_dir)) return nullptr;
  return call_frame([&] { return finish(vexlin::list_projects(cache_dir), render_projects); });
}

PyObject* get_graph_schema(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kGetGraphSchema);
  std::string db_path;
  if (!to_text(a[0], "db_path", db_path)) return nullptr;
  return call_frame([&] { return finish(vexlin::get_graph_schema(db_path), render_schema); });
}

PyObject* manage_adr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  VEXLIN_MATCH(kManageAdr);
  std::string db_path, action, adr_args;
  if (!to_text(a[0], "db_path", db_path) || !to_text(a[1], "action", action) ||
      !to_text(a[2], "args", adr_args)) {
    return nullptr;
  }
  // Architecture decision records are not kept: the arguments are checked and
  // the answer is always the empty object.
  return PyUnicode_FromString("{}");
}

// Casting through void(*)() turns the fast-call-with-keywords function into a PyCFunction without
// a function-cast warning. The "\n--\n\n" after the signature text makes CPython expose it as
// __text_signature__.
#define VEXLIN_FN(name, doc)                                                     \
  {                                                                              \
#name, reinterpret_cast < PyCFunction>(reinterpret_cast <void (*)()>(name)), \
        METH_FASTCALL | METH_KEYWORDS, doc "\n--\n\n"                            \
  }

// The table has no sentinel entry, because create_module walks it with a range-for instead of
// handing it to the interpreter.
PyMethodDef kFunctions[] = {
    VEXLIN_FN(index_repository, "index_repository(path, mode=\"full\")"),
    VEXLIN_FN(search_nodes,
              "search_nodes(db_path, query, label=None, limit=None, name_pattern=None, "
              "max_degree=None, exclude_entry_points=None, relationship=None)"),
    VEXLIN_FN(trace_path, "trace_path(db_path, from_qn, to_qn, max_depth=None)"),
    VEXLIN_FN(trace_fan, "trace_fan(db_path, function_name, direction=\"both\", depth=3)"),
    VEXLIN_FN(trace_fan_with_body,
              "trace_fan_with_body(db_path, function_name, repo_path, direction=\"both\", "
              "depth=3, include_body=False)"),
    VEXLIN_FN(get_snippet, "get_snippet(db_path, qualified_name, repo_path, context_lines=None)"),
    VEXLIN_FN(get_architecture, "get_architecture(db_path, project)"),
    VEXLIN_FN(search_code, "search_code(db_path, repo_path, pattern, limit=None)"),
    VEXLIN_FN(detect_changes, "detect_changes(db_path, repo_path)"),
    VEXLIN_FN(index_status, "index_status(db_path)"),
    VEXLIN_FN(delete_project, "delete_project(db_path)"),
    VEXLIN_FN(list_projects, "list_projects(cache_dir)"),
    VEXLIN_FN(get_graph_schema, "get_graph_schema(db_path)"),
    VEXLIN_FN(manage_adr, "manage_adr(db_path, action, args)"),
};

// The definition carries no method table and no per-module state (m_size 0). Functions are added
// one by one in create_module.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "vexlin_py", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// The module is created once per process and handed out again on a repeated
// import; it belongs to the interpreter that created it.
PyObject* g_module = nullptr;
// A value of -1 means no module has been created yet.
int64_t g_module_interpreter = -1;

// A repeated import in the interpreter that created the module gets a new reference to the same
// module. An import in any other interpreter is refused with ImportError.
PyObject* create_module() {
  int64_t interp = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (g_module != nullptr) {
    if (interp != g_module_interpreter) {
      PyErr_SetString(PyExc_ImportError,
                      "vexlin_py cannot be imported in a sub-interpreter: it supports one "
                      "interpreter per process");
      return nullptr;
    }
    return Py_NewRef(g_module);
  }
  // The fault type is made only once per process and is kept even if creating the module fails
  // below, so a later attempt reuses it.
  if (g_internal_fault == nullptr) {
    g_internal_fault = PyErr_NewExceptionWithDoc(
        "vexlin_py.InternalFault",
        "An internal fault inside the engine (a broken invariant or an unexpected C++ "
        "exception). Derives from BaseException so ordinary handlers do not catch it.",
        PyExc_BaseException, nullptr);
    if (g_internal_fault == nullptr) return nullptr;
  }
  PyObject* module = PyModule_Create2(&kModuleDef, PYTHON_API_VERSION);
  if (module == nullptr) return nullptr;
  if (PyModule_AddStringConstant(module, "__version__", VEXLIN_VERSION) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  // The module's name is given to each function so that its __module__ reads "vexlin_py".
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) {
    Py_DECREF(module);
    return nullptr;
  }
  for (PyMethodDef& def : kFunctions) {
    PyObject* fn = PyCFunction_NewEx(&def, module, module_name);
    // PyModule_Add takes the function's reference even when it fails. When fn is nullptr, the
    // check stops before the call and returns with the creation error pending.
    if (fn == nullptr || PyModule_Add(module, def.ml_name, fn) < 0) {
      Py_DECREF(module_name);
      Py_DECREF(module);
      return nullptr;
    }
  }
  Py_DECREF(module_name);
  // g_module holds its own reference, so a later import can return the module even after the first
  // caller has dropped it. The returned reference belongs to the caller.
  g_module = Py_NewRef(module);
  g_module_interpreter = interp;
  return module;
}

}  // namespace
}  // namespace vexlin::py

// The interpreter finds this entry point by the module's name, so it must stay PyInit_ followed by
// the name in kModuleDef. Default visibility keeps it exported.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vexlin_py() {
  return vexlin::init_module_or_abort(vexlin::py::create_module);
}
