// Binds the calls of JavaScript and TypeScript files to definitions of the
// repository through the files' facts (facts.h), joined by their imports
// and exports (exports.cc: named, default and namespace imports, re-exports,
// require and module.exports) and their classes' `extends`.
//
// A callee is followed as the language evaluates it: the first name in the
// scopes that can see it (blocks count as their function), then each member
// of what came before: a module's exports, an object literal's properties,
// a class's static members, an instance's methods and fields along
// `extends`. `this` is the instance of the method's class (through arrow
// functions, which keep it), the class in a static method, the object in an
// object literal's method. `super.m()` looks after the method's class;
// `new C()` reaches C's own constructor, else the class. A name bound more
// than once in a scope binds only when every binding agrees. Anything on
// the way that is unknown (a global such as console or JSON, a package
// outside the repository, an unannotated parameter) binds the call to
// nothing: no edge rather than a guess.
//
// How a call was bound gives its edge's confidence:
//   kByName (1.0)  names, imports, exports and module members only
//   kByType (0.9)  through a receiver's class: this, super, an annotated
//                  parameter, variable or field, an instance made by new C()
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resolve/product/javascript/facts.h"
#include "core/resolve/product/javascript/module_paths.h"

namespace vexlin::javascript {

inline constexpr double kByName = 1.0;
inline constexpr double kByType = 0.9;

struct CallTarget {
  uint32_t file = 0;   // index into the binder's files
  uint32_t scope = 0;  // the definition's scope in that file
  double confidence = kByName;
};

class Binder {
 public:
  // files[i] holds the facts of the file paths numbers i.
  Binder(std::vector<Facts> files, ModulePaths paths);

  const Facts& facts(uint32_t file) const { return files_[file].facts; }

  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

 private:
  struct Value;
  struct FileIndex {
    Facts facts;
    // Binding positions sorted by (scope, on instance, name).
    std::vector<uint32_t> order;
    // Per binding: the file its module specifier names (imports, require,
    // export * from), resolved once; kNoFile when none.
    std::vector<uint32_t> module_of;
  };
  static constexpr uint32_t kNoFile = UINT32_MAX;
  // The file binding b of file names (b is one of file's bindings).
  std::optional<uint32_t> module_of(uint32_t file, const Binding& b) const;
  using Range = std::pair<const uint32_t*, const uint32_t*>;

  Range bindings(uint32_t file, uint32_t scope, std::string_view name, bool on_instance) const;
  Value agree(uint32_t file, Range range, int depth) const;
  Value lookup(uint32_t file, uint32_t scope, std::string_view name, int depth) const;
  Value this_value(uint32_t file, uint32_t scope) const;
  Value evaluate(uint32_t file, const Binding& b, int depth) const;
  Value evaluate_chain(uint32_t file, uint32_t scope, std::string_view chain, int depth) const;
  Value member(const Value& v, std::string_view name, int depth) const;
  Value call_result(const Value& v, int depth) const;
  Value class_member(uint32_t file, uint32_t cls, std::string_view name, bool on_instance,
                     bool skip_first, int depth) const;
  std::optional<std::pair<uint32_t, uint32_t>> base_class(uint32_t file, uint32_t cls,
                                                          int depth) const;
  // exports.cc: what modules give their importers.
  Value export_value(uint32_t file, std::string_view name, int depth) const;
  // A module called or new-ed: its CommonJS value (none without one).
  Value called_module(const Value& v, int depth) const;
  Value imported(uint32_t importer, const Binding& b, int depth) const;

  std::vector<FileIndex> files_;
  ModulePaths paths_;
};

}  // namespace vexlin::javascript
