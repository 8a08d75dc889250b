// Binds the calls of Java files to methods and constructors of the
// repository through the files' facts (facts.h). A type's full name is its
// package declaration's name and its enclosing types' names; a type name
// in a file means what javac takes it to mean, in javac's order: a type
// parameter (binds nothing), a member type of the enclosing classes and
// their supertypes, a type of the file, a single-type import, a type of
// the same package, a type an on-demand import brings (only one may).
// When one full name is declared by several files (two Maven modules), the
// one under the calling file's own module (what is left of its directory
// once the package's folders and src/main/java or src/test/java are taken
// away) is taken, else none.
//
// Calls bind where the source states the receiver's type:
//   new T(...), this(...), super(...)  T's, the class's, the superclass's
//                                      constructor
//   m(), this.m()                      the innermost enclosing class whose
//                                      hierarchy has a method m
//   super.m()                          from the superclass up
//   T.m(), a.b.T.m()                   T's methods (static calls)
//   x.m(), f.m(), this.f.m(), T.F.m()  through a local's, a parameter's or a
//                                      field's declared type
//   m() by a static import             the imported type's method m
// Overloads are told apart by the number of arguments only: the methods
// that fit must be one signature (an override and what it overrides), else
// no edge. A name that a supertype outside the repository may declare, a
// type outside the repository, a `var`, a generic type variable and any
// other receiver bind nothing.
//
// Confidence: kExact (1.0) for constructors, super calls and static calls
// through a type; kVirtual (0.9) for calls through an object, which a
// subclass may override.
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/resolve/product/java/facts.h"

namespace vexlin::java {

inline constexpr double kExact = 1.0;
inline constexpr double kVirtual = 0.9;

struct CallTarget {
  uint32_t file = 0;
  uint32_t method = 0;
  double confidence = kExact;
};

class Binder {
 public:
  // files[i] holds the facts of the Java file at rel_paths[i].
  Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths);

  const Facts& facts(uint32_t file) const { return files_[file]; }
  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

 private:
  struct TypeRef {
    uint32_t file = 0;
    uint32_t type = 0;
    bool operator==(const TypeRef&) const = default;
  };
  struct Lookup;  // binding.cc

  std::optional<TypeRef> resolve_type(uint32_t file, uint32_t context, uint32_t method,
                                      std::string_view text) const;
  std::optional<TypeRef> resolve_simple(uint32_t file, uint32_t context, uint32_t method,
                                        std::string_view name) const;
  std::optional<TypeRef> by_full_name(uint32_t file, const std::string& full) const;
  std::optional<TypeRef> member_type(TypeRef in, std::string_view name, int depth) const;
  std::optional<TypeRef> supertype(TypeRef t, const std::string& text) const;
  // The methods named name of t's hierarchy, most derived first; complete
  // is false when a supertype lies outside the repository.
  void collect(TypeRef t, std::string_view name, bool constructors, Lookup& out) const;
  std::optional<CallTarget> choose(const Lookup& found, uint32_t arguments,
                                   double confidence) const;
  std::optional<TypeRef> field_type(TypeRef t, std::string_view name, bool& complete) const;
  std::optional<CallTarget> bind_operand(uint32_t file, const Call& call) const;
  std::optional<CallTarget> bind_plain(uint32_t file, const Call& call) const;

  std::vector<Facts> files_;
  std::vector<std::string> modules_;  // per file
  std::unordered_map<std::string, std::vector<TypeRef>> by_full_name_;
  // Per file, per type: its methods and its fields.
  std::vector<std::vector<std::vector<uint32_t>>> methods_;
  std::vector<std::vector<std::vector<uint32_t>>> fields_;
  std::vector<std::vector<std::vector<uint32_t>>> members_;  // member types
};

}  // namespace vexlin::java
