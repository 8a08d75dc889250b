// Binds the calls of Python files to definitions of the repository through
// the files' facts (facts.h), joined by their imports (module_paths.h) and
// class hierarchies.
//
// A call's callee is followed as Python evaluates it: the first name in the
// scopes that can see it (the function, the functions around it, the
// module; a class body only for its own statements), then each attribute
// as a member of what came before: a module's names (and its submodules),
// a class's attributes along its method resolution order, an instance's
// too plus what its methods set on self. super().m looks after the method's
// class in that order. A name bound more than once in a scope binds only
// when every binding agrees. Where anything on the way is unknown (a
// builtin, a module outside the repository, an unannotated parameter, an
// attribute no class of the repository defines) the call binds to nothing:
// no edge rather than a guess.
//
// How a call was bound gives its edge's confidence:
//   kByName (1.0)  names, imports and module attributes only
//   kByType (0.9)  through a receiver's class: self, cls, super(), an
//                  annotated parameter, an instance made by C(...); a
//                  subclass may override what the call reaches
//
// A call that binds nothing may still have candidates (candidates()): a
// method called on a plain name whose type is unknown (an unannotated
// parameter, a for/with/unpacking target, the result of a repository
// function that does not say what it returns), `x.m()`, where at most
// kMaxCandidates classes the caller's file can see define a method m: the
// file's own classes and those of the repository modules it imports. Each is
// one possible target, at kCandidate; the answers keep them apart from calls.
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/resolve/product/python/facts.h"
#include "core/resolve/product/python/module_paths.h"

namespace vexlin::python {

inline constexpr double kByName = 1.0;
inline constexpr double kByType = 0.9;
inline constexpr double kCandidate = 0.5;
inline constexpr size_t kMaxCandidates = 3;

struct CallTarget {
  uint32_t file = 0;   // index into the binder's files
  uint32_t scope = 0;  // the definition's scope in that file
  double confidence = kByName;
};

class Binder {
 public:
  // files[i] holds the facts of the Python file paths lists at i.
  Binder(std::vector<Facts> files, ModulePaths paths);

  const Facts& facts(uint32_t file) const { return files_[file].facts; }
  size_t file_count() const { return files_.size(); }

  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;
  // The possible targets of a call bind() leaves unbound (see above); none
  // when there are more than kMaxCandidates or the receiver is known.
  std::vector<CallTarget> candidates(uint32_t file, const Call& call) const;

 private:
  struct Value;
  struct FileIndex {
    Facts facts;
    // Binding positions sorted by (scope, instance attribute, name).
    std::vector<uint32_t> order;
    // The methods its classes define, sorted: (name, class scope, function
    // scope).
    std::vector<std::tuple<std::string_view, uint32_t, uint32_t>> methods;
    // The repository files it imports, itself first, sorted after that.
    std::vector<uint32_t> visible;
    // Per scope: a method that gives back its own receiver (`return self`
    // first, `-> Self`, or `def m(self: T) -> T`), so that calling it on an
    // instance gives that same instance, whatever its class.
    std::vector<bool> returns_self;
  };

  // The bindings of name in scope (instance attributes or the others).
  std::pair<const uint32_t*, const uint32_t*> bindings(uint32_t file, uint32_t scope,
                                                       std::string_view name,
                                                       bool instance_attribute) const;
  Value lookup(uint32_t file, uint32_t scope, std::string_view name, int depth) const;
  bool unknown_receiver(uint32_t file, uint32_t scope, std::string_view name) const;
  Value agree(uint32_t file, std::pair<const uint32_t*, const uint32_t*> range, int depth) const;
  Value evaluate(uint32_t file, const Binding& b, int depth) const;
  Value evaluate_dotted(uint32_t file, uint32_t scope, std::string_view dotted, int depth) const;
  Value member(const Value& v, std::string_view name, int depth) const;
  Value call_result(const Value& v, int depth) const;
  bool gives_receiver(const Value& v) const;
  Value fixture_value(uint32_t file, const Binding& b, int depth) const;
  Value module_member(std::string_view module, uint32_t importer, std::string_view name,
                      int depth) const;
  Value module_value(std::string module, uint32_t importer) const;
  Value class_member(uint32_t file, uint32_t cls, std::string_view name, bool instance,
                     bool skip_first, int depth) const;
  void linearize(uint32_t file, uint32_t cls, int depth,
                 std::vector<std::pair<uint32_t, uint32_t>>& out) const;

  std::vector<FileIndex> files_;
  ModulePaths paths_;
};

}  // namespace vexlin::python
