// The last guard of an extension module's initialisation function, shared by
// vexlin_py and vexlin._engine. A C++ exception must never reach the
// interpreter, and a failed module creation has no sound state to report
// it from, so it ends the process with the boundary's message.
#pragma once

#include <Python.h>

#include <cstdio>
#include <cstdlib>

namespace vexlin {

template <class Create>
PyObject* init_module_or_abort(Create create) noexcept {
  try {
    return create();
  } catch (...) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

}  // namespace vexlin
