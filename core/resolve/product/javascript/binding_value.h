// The values the binder follows a callee through (binding.cc, exports.cc).
#pragma once

#include <cstdint>

#include "core/resolve/product/javascript/binding.h"

namespace vexlin::javascript {

struct Binder::Value {
  enum class Kind : uint8_t {
    kNone,        // unknown: a global, a package, anything not followed
    kModule,      // a module's namespace object (its exports)
    kDefinition,  // a function, class, object literal or namespace
    kInstance,    // an instance of a class
  };
  Kind kind = Kind::kNone;
  uint32_t file = 0;
  uint32_t scope = 0;
  bool typed = false;  // reached through a receiver's class

  static Value none() { return Value{}; }
  static Value module(uint32_t file) {
    Value v;
    v.kind = Kind::kModule;
    v.file = file;
    return v;
  }
  static Value definition(uint32_t file, uint32_t scope, bool typed = false) {
    Value v;
    v.kind = Kind::kDefinition;
    v.file = file;
    v.scope = scope;
    v.typed = typed;
    return v;
  }
};

}  // namespace vexlin::javascript
