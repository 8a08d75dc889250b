// The module name of every Python file of the repository, and the file an
// import names, found as Python finds it: by module path, never by a piece
// of text inside one.
//
// A file's name counts from its import root: the nearest directory above it
// that is not a package (has no __init__.py) and not inside one. So
// src/flask/app.py is flask.app when src/ has no __init__.py, a/b/__init__.py
// is the package a.b when a/ is a package, src/flask/sansio/app.py is
// flask.sansio.app (a namespace folder inside a package), and tests/test_x.py
// (tests/ no package) is test_x.
//
// An absolute import may name modules of several roots (two examples
// folders with their own utils.py). It binds only when one file answers:
//   * the only file of that name, if it lies in a package or at an import
//     root that is the repository's top or a src/ or lib/ folder (a loose
//     script elsewhere is no module another folder imports);
//   * else the only one in the importing file's own root.
// Otherwise it names nothing here (the standard library, a package
// installed beside the repository, or a guess we do not make). A name that
// no root answers may still be a path from the repository's top through
// folders without an __init__.py (namespace packages: rank/lib.py imported
// as rank.lib); it binds when exactly one file has that path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vexlin::python {

class ModulePaths {
 public:
  // rel_paths of the repository's Python files; a file's index here is its
  // position in this list.
  explicit ModulePaths(const std::vector<std::string_view>& rel_paths);

  const std::string& module_name(uint32_t file) const { return files_[file].module; }
  bool is_package(uint32_t file) const { return files_[file].is_package; }

  // The file of an absolute module name imported by importer, as above.
  std::optional<uint32_t> find(std::string_view module, uint32_t importer) const;
  // A relative import (level leading dots, then module, possibly empty) of
  // importer, as an absolute name; none when it climbs above the root.
  std::optional<std::string> absolute(uint32_t importer, uint32_t level,
                                      std::string_view module) const;
  // Some file's module lies below this name (a package, possibly without
  // an __init__.py of its own).
  bool has_modules_below(std::string_view module) const {
    return prefixes_.count(std::string(module)) != 0;
  }
  // The conftest.py files whose fixtures a test in file sees: its own
  // folder's, then each folder's above it.
  std::vector<uint32_t> conftests_above(uint32_t file) const;

 private:
  struct File {
    std::string module;
    uint32_t root = 0;  // index into roots_
    bool is_package = false;
    bool in_package = false;  // its module name has a package part
  };
  std::vector<File> files_;
  std::vector<std::string> roots_;
  std::vector<bool> root_is_shared_;  // the top, or a src/ or lib/ folder
  std::unordered_map<std::string, std::vector<uint32_t>> by_module_;
  // Files below a root other than the top, by their dotted path from the top.
  std::unordered_map<std::string, std::vector<uint32_t>> by_top_module_;
  std::unordered_set<std::string> prefixes_;
  std::vector<std::string> dirs_;  // per file
  std::unordered_map<std::string, uint32_t> conftest_by_dir_;
};

}  // namespace vexlin::python
