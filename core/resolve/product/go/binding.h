// Binds the calls of Go files to definitions of the repository through the
// files' facts (facts.h), joined into packages (the files of one directory
// that share a package name; an external test package "p_test" is a
// package of its own) and through imports (modules.h).
//
// A call binds as the Go compiler would resolve it, where the facts say
// enough:
//   F()      the function F of the calling file's package, else of a
//            package the file imports with "."
//   p.F()    p an import of the file: the function F of that package
//   T.M()    T a type of the package: its method M (a method expression)
//   x.M()    x a local whose declared type is T or p.T, or what F or p.F
//            returns first: T's method M, or the method M T's interface
//            lists
// Only one definition may answer: a name defined twice in a package (files
// for different platforms), or defined as a function in one file and a
// variable in another, binds nothing. A method promoted from an
// embedded type, a field's method, a call on any other expression, a
// builtin, a conversion, and anything of a package outside the repository
// bind nothing: no edge rather than a guess.
//
// How a call was bound gives its edge's confidence:
//   kByName (1.0)  the function a name or an import names
//   kByType (0.9)  through a local's declared type; an interface's method
//                  stands for every type that implements it
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/resolve/product/go/facts.h"
#include "core/resolve/product/go/modules.h"

namespace vexlin::go {

inline constexpr double kByName = 1.0;
inline constexpr double kByType = 0.9;

struct CallTarget {
  uint32_t file = 0;  // index into the binder's files
  uint32_t decl = 0;  // the definition in that file
  double confidence = kByName;
};

class Binder {
 public:
  // files[i] holds the facts of the Go file at rel_paths[i].
  Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths, Modules modules);

  const Facts& facts(uint32_t file) const { return files_[file]; }
  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

 private:
  struct Ref {
    uint32_t file;
    uint32_t decl;
  };
  struct Package {
    std::string dir;
    std::string name;
    std::unordered_map<std::string, std::vector<Ref>> functions;
    // Package-level variables and constants: a name that is also one of
    // these is no function to bind to.
    std::unordered_map<std::string, std::vector<Ref>> values;
    std::unordered_map<std::string, std::vector<Ref>> types;
    // "T.M": the methods of T, and those interface T lists.
    std::unordered_map<std::string, std::vector<Ref>> methods;
  };
  struct TypeRef {
    uint32_t package;
    std::string name;
  };

  std::optional<uint32_t> imported_package(uint32_t file, std::string_view name) const;
  std::optional<uint32_t> package_at(std::string_view import_path) const;
  std::optional<Ref> only(const std::unordered_map<std::string, std::vector<Ref>>& map,
                          const std::string& key) const;
  // The one function of that name in the package, when nothing else
  // declares the name there.
  std::optional<Ref> only_function(const Package& p, const std::string& name) const;
  std::optional<TypeRef> resolve_type(uint32_t file, std::string_view type, int depth) const;

  std::vector<Facts> files_;
  std::vector<uint32_t> package_of_;  // per file
  std::vector<Package> packages_;
  Modules modules_;
  std::unordered_map<std::string, std::vector<uint32_t>> packages_by_dir_;
};

}  // namespace vexlin::go
