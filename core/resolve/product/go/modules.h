// Where an import path lies in the repository, as the go command finds it:
// each go.mod file declares a module path for the directory it sits in and
// everything below; an import path inside a module's path names the
// directory at the rest of the path below the module's directory. The
// longest module path that holds the import wins (a nested module).
//
// The Go distribution's own tree declares the module "std", whose packages
// are imported by their bare paths ("fmt", "net/http"): for a module of that
// name every import path whose first element has no dot lies below it.
//
// An import outside every module (the standard library seen from another
// repository, a dependency) names no directory here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlin::go {

class Modules {
 public:
  Modules() = default;
  // Reads the go.mod of every directory on the way from each of dirs (paths
  // relative to the repository, "" for its top) up to the top; root is the
  // repository's file-system path ending in '/'.
  static Modules read(std::string_view root, const std::vector<std::string>& dirs);
  // For tests: (module path, directory) pairs.
  explicit Modules(std::vector<std::pair<std::string, std::string>> modules);

  // The repository-relative directory of an import path ("" for the top).
  std::optional<std::string> directory_of(std::string_view import_path) const;

  // The module path a go.mod text declares; empty when it declares none.
  static std::string module_path(std::string_view go_mod);

 private:
  std::vector<std::pair<std::string, std::string>> modules_;  // module path, directory
};

}  // namespace vexlin::go
