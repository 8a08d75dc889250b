/*
 * Builds, once, the tables that Python import lookups read: each file's module name counted from
 * its import root, those names indexed from the root and from the repository's top, every dotted
 * prefix of those names, and each folder's conftest.py. The constructor fills them in a fixed
 * order, with package folders first because roots depend on them. find, absolute and
 * conftests_above only read the tables afterwards. Paths are relative and '/'-separated, so the
 * empty view stands for the repository's top.
 */
#include "core/resolve/product/python/module_paths.h"

namespace vexlin::python {
namespace {

// Returns the folder holding path, or the empty view (the top) when there is no slash: "a/b/c.py"
// gives "a/b" and "c.py" gives "".
std::string_view parent_dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Returns the part after the last slash, or the whole path when it has none.
std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Every package folder must be known before any root is computed, hence the separate first loop.
// The views in packages and root_ids point into rel_paths; what is kept in members is copied into
// std::string.
ModulePaths::ModulePaths(const std::vector<std::string_view>& rel_paths) {
  // Directories that are packages: those holding an __init__.py.
  std::unordered_set<std::string_view> packages;
  for (std::string_view p : rel_paths) {
    if (last_component(p) == "__init__.py") packages.insert(parent_dir(p));
  }
  std::unordered_map<std::string_view, uint32_t> root_ids;
  files_.reserve(rel_paths.size());
  for (std::string_view p : rel_paths) {
    File f;
    std::string_view dir = parent_dir(p);
    std::string_view root = dir;
    // The repository's top is a root even when it holds an __init__.py. A
    // folder without one inside a package is a namespace portion of it
    // (flask/sansio/app.py is flask.sansio.app).
    while (!root.empty() && (packages.count(root) != 0 || packages.count(parent_dir(root)) != 0)) {
      // Climbs while the folder is a package or sits in one. For src/flask/sansio/app.py with
      // src/flask/__init__.py, sansio climbs because its parent is a package and flask climbs
      // because it is one. src stops when neither it nor the top holds an __init__.py.
      root = parent_dir(root);
    }
    // Each distinct root gets the next index the first time it is seen; later files of the same
    // root reuse that index.
    auto [it, added] = root_ids.emplace(root, static_cast<uint32_t>(roots_.size()));
    if (added) {
      roots_.emplace_back(root);
      const std::string_view name = last_component(root);
      root_is_shared_.push_back(root.empty() || name == "src" || name == "lib");
    }
    f.root = it->second;
    // Strips the root and its slash: with root src, src/flask/app.py leaves flask/app, which
    // becomes flask.app. At the top the whole path stays.
    std::string_view below = root.empty() ? p : p.substr(root.size() + 1);
    if (below.ends_with(".py")) below.remove_suffix(3);
    // An __init__.py names its folder, so a/b/__init__ becomes the package a.b. A top-level
    // __init__.py leaves an empty module, which the index below skips.
    f.is_package = last_component(below) == "__init__";
    if (f.is_package) below = parent_dir(below);
    f.module.assign(below);
    for (char& c : f.module) {
      if (c == '/') c = '.';
    }
    // A top-level module such as test_x has no dot and is no package, so find binds it only from a
    // shared root or from the importer's own root.
    f.in_package = f.module.find('.') != std::string::npos || f.is_package;
    files_.push_back(std::move(f));
  }
  // dirs_ keeps each file's folder for conftests_above. emplace keeps the first index if one
  // folder's conftest.py appeared twice.
  for (uint32_t i = 0; i < rel_paths.size(); ++i) {
    dirs_.emplace_back(parent_dir(rel_paths[i]));
    if (last_component(rel_paths[i]) == "conftest.py") conftest_by_dir_.emplace(dirs_.back(), i);
  }
  // Records every proper prefix: a.b.c adds a and a.b but not a.b.c itself, so has_modules_below
  // answers only for names with something under them.
  auto add_prefixes = [&](const std::string& m) {
    for (size_t dot = m.find('.'); dot != std::string::npos; dot = m.find('.', dot + 1)) {
      prefixes_.insert(m.substr(0, dot));
    }
  };
  for (uint32_t i = 0; i < files_.size(); ++i) {
    const std::string& m = files_[i].module;
    if (m.empty()) continue;
    // Several roots may give the same name (two utils.py), so each name keeps a list of files.
    by_module_[m].push_back(i);
    add_prefixes(m);
  }
  // The same files named from the repository's top, through folders without
  // an __init__.py (namespace packages: rank/lib.py is rank.lib to a program
  // started at the top, as tests and scripts there are).
  for (uint32_t i = 0; i < files_.size(); ++i) {
    if (roots_[files_[i].root].empty()) continue;  // already named from the top
    std::string_view below = rel_paths[i];
    if (below.ends_with(".py")) below.remove_suffix(3);
    if (last_component(below) == "__init__") below = parent_dir(below);
    std::string m(below);
    for (char& c : m) {
      if (c == '/') c = '.';
    }
    by_top_module_[m].push_back(i);
    add_prefixes(m);
  }
}

// The root-based index is tried first; the top-based index is consulted only when no root gives
// the name at all.
std::optional<uint32_t> ModulePaths::find(std::string_view module, uint32_t importer) const {
  auto it = by_module_.find(std::string(module));
  if (it == by_module_.end()) {
    // No module root answers: a name from the top binds when one file has it.
    auto top = by_top_module_.find(std::string(module));
    if (top == by_top_module_.end() || top->second.size() != 1) return std::nullopt;
    return top->second[0];
  }
  const std::vector<uint32_t>& candidates = it->second;
  if (candidates.size() == 1) {
    const File& f = files_[candidates[0]];
    // A single candidate binds when it lies in a package, at a shared root, or in the importer's
    // own root; a loose script under some other root does not bind.
    if (f.in_package || root_is_shared_[f.root] || f.root == files_[importer].root) {
      return candidates[0];
    }
    return std::nullopt;
  }
  // With several candidates, binds only when exactly one shares the importer's root; a second
  // match or no match gives nullopt.
  std::optional<uint32_t> same_root;
  for (uint32_t c : candidates) {
    if (files_[c].root != files_[importer].root) continue;
    if (same_root) return std::nullopt;
    same_root = c;
  }
  return same_root;
}

// Walks from the file's folder up to and including the top (the empty folder), so the nearest
// conftest comes first.
std::vector<uint32_t> ModulePaths::conftests_above(uint32_t file) const {
  std::vector<uint32_t> out;
  std::string_view dir = dirs_[file];
  for (;;) {
    auto it = conftest_by_dir_.find(std::string(dir));
    if (it != conftest_by_dir_.end()) out.push_back(it->second);
    if (dir.empty()) break;
    dir = parent_dir(dir);
  }
  return out;
}

std::optional<std::string> ModulePaths::absolute(uint32_t importer, uint32_t level,
                                                 std::string_view module) const {
  const File& f = files_[importer];
  // Finds the package the import is relative to: the module itself for an __init__.py, otherwise
  // its name minus the last part.
  std::string_view package = f.module;
  if (!f.is_package) {
    const size_t dot = package.rfind('.');
    package = dot == std::string_view::npos ? std::string_view() : package.substr(0, dot);
  }
  // Each dot past the first climbs one package. For a.b.c (no package) at level 2, a.b becomes a;
  // a climb requested when the package is already empty gives nullopt.
  for (uint32_t up = 1; up < level; ++up) {
    if (package.empty()) return std::nullopt;
    const size_t dot = package.rfind('.');
    package = dot == std::string_view::npos ? std::string_view() : package.substr(0, dot);
  }
  std::string out(package);
  // An empty module (from . import x) yields the package name itself.
  if (!module.empty()) {
    if (!out.empty()) out.push_back('.');
    out.append(module);
  }
  return out;
}

}  // namespace vexlin::python
