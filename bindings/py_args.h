// Argument matching and conversion for the module's functions: the fast
// calling convention with keywords, every parameter positional-or-keyword,
// and the exact messages of the module's interface. All functions here run
// with the interpreter lock held and return false with a Python exception set
// on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlin::py {

struct Signature {
  const char* function;   // "trace_fan"
  const char* params[8];  // parameter names in order
  int param_count;
  int required;  // leading parameters that must be supplied
};

// Matches positional and keyword arguments to parameter slots (borrowed
// references; nullptr when not supplied). Checks, in this order: too many
// positional arguments, unknown keywords, parameters given twice, missing
// required parameters.
bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::array<PyObject*, 8>& slots);

// Conversions. A TypeError raised while converting is re-raised as
// "argument '{name}': {message}" with the first error as its cause; other
// errors (OverflowError, UnicodeEncodeError) propagate unchanged.
bool to_text(PyObject* obj, const char* name, std::string& out);
bool to_u32(PyObject* obj, const char* name, uint32_t& out);
bool to_bool(PyObject* obj, const char* name, bool& out);

// None and an absent argument are the same for these.
bool to_optional_text(PyObject* obj, const char* name, std::optional<std::string>& out);
bool to_optional_u32(PyObject* obj, const char* name, std::optional<uint32_t>& out);
bool to_optional_bool(PyObject* obj, const char* name, std::optional<bool>& out);

}  // namespace vexlin::py
