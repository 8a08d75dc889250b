/*
 * Matches a call's arguments to parameter slots and converts each slot to a C++ value for the
 * module's functions. match_arguments fills an eight-entry array of borrowed references,
 * positional arguments first and then keywords, before checking required parameters. The to_*
 * converters each read one slot, and the optional forms treat nullptr and None alike. A TypeError
 * raised while converting is passed through wrap_type_error, which re-raises it with the argument
 * name in front and the first error as its cause. Every function returns false with a Python
 * exception set when it fails, so a caller only has to return nullptr.
 */
#include "bindings/py_args.h"

#include <cstring>
#include <vector>

namespace vexlin::py {
namespace {

// Gives the prefix of the arity messages, e.g. "trace_fan()" for the function name "trace_fan".
std::string function_label(const Signature& sig) { return std::string(sig.function) + "()"; }

// Raises TypeError("argument '{name}': {message}") caused by the pending
// TypeError; leaves any other pending exception untouched.
void wrap_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  // Taking the pending exception clears the error indicator, so the wrapping exception can be
  // built. Each failure path below puts exactly one exception back.
  PyObject* cause = PyErr_GetRaisedException();
  PyObject* text = PyObject_Str(cause);
  // If the cause cannot be turned into text, the cause itself is put back unchanged instead of
  // whatever PyObject_Str raised.
  if (text == nullptr) {
    PyErr_SetRaisedException(cause);
    return;
  }
  // The "N" format steals the new message string. If PyUnicode_FromFormat fails, the call fails
  // with that error pending.
  PyObject* wrapped = PyObject_CallFunction(PyExc_TypeError, "N",
                                            PyUnicode_FromFormat("argument '%s': %U", name, text));
  Py_DECREF(text);
  // Creating the wrapper failed and left its own error pending. The cause is dropped, so that
  // error is the one reported.
  if (wrapped == nullptr) {
    Py_DECREF(cause);
    return;
  }
  PyException_SetCause(wrapped, cause);  // steals cause
  PyErr_SetRaisedException(wrapped);     // steals wrapped
}

// For example, an int passed as "path" reads "argument 'path': 'int' object cannot be converted to
// 'str'".
void raise_type_error_for(const char* name, PyObject* obj, const char* expected) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", Py_TYPE(obj)->tp_name,
               expected);
  wrap_type_error(name);
}

// Examples: {"a"} gives 'a', {"a", "b"} gives 'a' and 'b', and {"a", "b", "c"} gives 'a', 'b', and
// 'c'.
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else if (i + 1 == names.size()) {
        out += ", and ";
      } else {
        out += ", ";
      }
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

}  // namespace

bool match_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, std::array<PyObject*, 8>& slots) {
  // The later checks and every caller read nullptr as "not supplied", so stale entries must not
  // survive from an earlier use of the array.
  slots.fill(nullptr);
  // For example, kTracePath (required 3, count 4) called with 5 positional arguments gives
  // "trace_path() takes from 3 to 4 positional arguments but 5 were given".
  if (nargs > sig.param_count) {
    std::string msg = function_label(sig);
    if (sig.required == sig.param_count) {
      msg += " takes " + std::to_string(sig.param_count);
    } else {
      msg +=
          " takes from " + std::to_string(sig.required) + " to " + std::to_string(sig.param_count);
    }
    msg += " positional arguments but " + std::to_string(nargs) + (nargs == 1 ? " was" : " were") +
           " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<size_t>(i)] = args[i];

  // In the fast calling convention, keyword values follow the positional ones in args, in kwnames
  // order, which is why the value is read at args[nargs + k].
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int found = -1;
    for (int p = 0; p < sig.param_count; ++p) {
      const char* pname = sig.params[p];
      // A key that is not a str never matches, so it is reported as an unexpected keyword.
      if (PyUnicode_Check(key) &&
          PyUnicode_EqualToUTF8AndSize(key, pname, static_cast<Py_ssize_t>(strlen(pname)))) {
        found = p;
        break;
      }
    }
    if (found < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", sig.function,
                   key);
      return false;
    }
    // Catches a keyword that repeats a positional argument, e.g. trace_fan(db, "f",
    // function_name="g").
    if (slots[static_cast<size_t>(found)] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function,
                   sig.params[found]);
      return false;
    }
    slots[static_cast<size_t>(found)] = args[nargs + k];
  }

  std::vector<const char*> missing;
  // Only the leading required parameters are checked. Optional slots stay nullptr, and the callers
  // test them.
  for (int p = 0; p < sig.required; ++p) {
    if (slots[static_cast<size_t>(p)] == nullptr) missing.push_back(sig.params[p]);
  }
  if (!missing.empty()) {
    // For example, get_snippet(db) gives "get_snippet() missing 2 required positional arguments:
    // 'qualified_name' and 'repo_path'".
    std::string msg = function_label(sig) + " missing " + std::to_string(missing.size()) +
                      " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                      ": " + quoted_list(missing);
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  return true;
}

bool to_text(PyObject* obj, const char* name, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    raise_type_error_for(name, obj, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;  // UnicodeEncodeError for lone surrogates, unchanged
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool to_u32(PyObject* obj, const char* name, uint32_t& out) {
  // PyLong_AsLong raises TypeError for non-integers and OverflowError past the range of long. Only
  // the TypeError gets the argument-name prefix.
  long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) {
    wrap_type_error(name);
    return false;
  }
  // Negative values and values above 2^32 - 1 raise OverflowError with no argument name.
  if (value < 0 || value > 4294967295L) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

bool to_bool(PyObject* obj, const char* name, bool& out) {
  // Only the real bool objects pass here. An int such as 1 falls through to the TypeError.
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  // numpy's booleans are accepted through their truth value.
  PyTypeObject* type = Py_TYPE(obj);
  PyObject* module = PyType_GetModuleName(type);
  // A type whose module name cannot be read is not an error in itself; the error is cleared and
  // the value is rejected as a non-bool.
  if (module == nullptr) {
    PyErr_Clear();
  } else {
    bool from_numpy = PyUnicode_Check(module) && PyUnicode_EqualToUTF8(module, "numpy");
    Py_DECREF(module);
    if (from_numpy) {
      PyObject* type_name = PyType_GetName(type);
      if (type_name == nullptr) return false;
      // Both type names are accepted as numpy booleans.
      bool is_bool =
          PyUnicode_EqualToUTF8(type_name, "bool_") || PyUnicode_EqualToUTF8(type_name, "bool");
      Py_DECREF(type_name);
      if (is_bool) {
        int truth = PyObject_IsTrue(obj);
        if (truth < 0) return false;
        out = truth != 0;
        return true;
      }
    }
  }
  raise_type_error_for(name, obj, "bool");
  return false;
}

bool to_optional_text(PyObject* obj, const char* name, std::optional<std::string>& out) {
  // The optional is reset first, so it is empty on None, on absence and on failure.
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  std::string value;
  if (!to_text(obj, name, value)) return false;
  out = std::move(value);
  return true;
}

bool to_optional_u32(PyObject* obj, const char* name, std::optional<uint32_t>& out) {
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  uint32_t value = 0;
  if (!to_u32(obj, name, value)) return false;
  out = value;
  return true;
}

bool to_optional_bool(PyObject* obj, const char* name, std::optional<bool>& out) {
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  bool value = false;
  if (!to_bool(obj, name, value)) return false;
  out = value;
  return true;
}

}  // namespace vexlin::py
