// Binds the calls of C files, as the compiler and the linker would:
//
// Includes. `#include "p"` is looked for beside the including file, then in
// the repository's include folders; `#include <p>` in the include folders
// only. The include folders are every folder named `include`, and the
// folders a compile_commands.json at the top (or in build/) names with -I
// (inside the repository). A quoted include found nowhere else is the one
// file of the repository whose path ends with it, if exactly one does (the
// build's flags are often unknown). Anything else is outside the
// repository (the system's headers) and binds nothing.
//
// A call `f(...)` of a file, where no local of the caller is named f and no
// file of its translation unit (the file and what it reaches through its
// includes) defines a macro or a file-scope variable f:
//   1. the file defines f once                                  -> 1.0
//   2. else one file it reaches defines f (static or not)       -> 1.0
//   3. else f is declared in its translation unit and exactly one
//      non-static definition of f exists in the repository      -> 0.9
//      (the definition the linker takes when both are linked in)
// Two or more candidates at the first step that has any: no edge (an #if
// chooses, or programs of one repository define the same name). A static
// function never binds from another translation unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/resolve/product/c/facts.h"

namespace vexlin::c {

struct CallTarget {
  uint32_t file;
  uint32_t function;
  double confidence;
};

class Binder {
 public:
  // facts[i] belongs to paths[i] (relative to the repository);
  // include_dirs are repository-relative folders ("" for the top), searched
  // in order.
  Binder(std::vector<Facts> facts, const std::vector<std::string_view>& paths,
         std::vector<std::string> include_dirs);

  const Facts& facts(uint32_t file) const { return facts_[file]; }
  // The files file's includes name, as resolved.
  const std::vector<uint32_t>& includes(uint32_t file) const { return includes_[file]; }
  // The file and every file it reaches through includes, sorted.
  std::vector<uint32_t> translation_unit(uint32_t file) const;
  // unit: translation_unit(file).
  std::optional<CallTarget> bind(uint32_t file, const std::vector<uint32_t>& unit,
                                 const Call& call) const;

  // The include folders of a repository whose C files are paths: folders
  // named include, then the -I folders of root/compile_commands.json and
  // root/build/compile_commands.json. root is the repository's
  // file-system path ending in '/'.
  static std::vector<std::string> include_dirs(std::string_view root,
                                               const std::vector<std::string_view>& paths);
  // The -I folders a compile_commands.json text names, relative to root
  // (folders outside it are left out).
  static std::vector<std::string> compile_commands_dirs(std::string_view json,
                                                        std::string_view root);

 private:
  std::optional<uint32_t> find(std::string_view from_dir, const Include& inc) const;

  std::vector<Facts> facts_;
  std::vector<std::string> include_dirs_;
  std::vector<std::string> paths_;
  std::unordered_map<std::string, uint32_t> by_path_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_base_name_;
  std::vector<std::vector<uint32_t>> includes_;
  // function name -> (file, function)
  std::unordered_map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> definitions_;
};

// "a/./b/../c" -> "a/c"; none when it climbs above the top.
std::optional<std::string> normalize_path(std::string_view path);

}  // namespace vexlin::c
