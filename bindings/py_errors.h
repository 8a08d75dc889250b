// Engine results at the Python boundary, shared by vexlin_py and
// vexlin._engine: an EngineError becomes RuntimeError with the error's
// display text (a stopped run becomes KeyboardInterrupt), and engine text
// becomes a str. Call with the interpreter lock held.
#pragma once

#include <Python.h>

#include <string>

#include "core/base/engine_error.h"

namespace vexlin {

inline PyObject* text_result(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

inline PyObject* raise_engine_error(const EngineError& error) {
  if (error.kind() == EngineError::Kind::kInterrupted) {
    // A stop asked for by the host's signal handlers left their exception
    // (normally KeyboardInterrupt) pending: raise that one.
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
  }
  PyObject* msg = text_result(error.display());
  if (msg != nullptr) {
    PyErr_SetObject(PyExc_RuntimeError, msg);
    Py_DECREF(msg);
  }
  return nullptr;
}

}  // namespace vexlin
