// What one C file defines, declares, includes and calls, as the product's
// call binding needs it. Nothing here refers to another file: binding.h
// follows the includes and joins the files.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::c {

inline constexpr uint32_t kNoFunction = UINT32_MAX;

// A function definition (prototypes are only names in `declared`).
struct Function {
  std::string name;
  std::string qualified_name;
  // Internal linkage: the definition, or a declaration of the name in the
  // same file, says `static`.
  bool is_static = false;
  bool operator==(const Function&) const = default;
};

// `#include "path"` (angle false) or `#include <path>`.
struct Include {
  std::string path;
  bool angle = false;
  bool operator==(const Include&) const = default;
};

// A call `name(...)` of a plain name that no parameter or local of the
// calling function declares (calls through a field, a pointer expression or
// a local are not recorded: they name no function).
struct Call {
  uint32_t caller = kNoFunction;  // the calling function; none at file scope
  uint32_t line = 0;              // 1-based line of the called name
  std::string name;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Include> includes;
  std::vector<Function> functions;
  // Names of functions the file declares without defining them (prototypes,
  // at file or block scope).
  std::vector<std::string> declared;
  // Names a call of which is no call of a function defined elsewhere: the
  // file's macros (the preprocessor replaces them first) and its file-scope
  // variables (a call through a function pointer).
  std::vector<std::string> hidden;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::c
