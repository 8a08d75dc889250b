/*
 * Binds Go calls to definitions by indexing every file's declarations into packages, keyed by
 * directory and package name, and then answering each call from those indexes. The constructor
 * fills packages_, package_of_ and packages_by_dir_, and bind only reads them afterwards. only and
 * only_function insist on a single answer, package_at and imported_package follow imports through
 * modules_, and resolve_type walks an operand's type text to a type of some package, following
 * result types at most kMostTypeSteps deep.
 */
#include "core/resolve/product/go/binding.h"

#include <map>

namespace vexlin::go {
namespace {

// "a/b/c.go" gives "a/b", and a file at the repository root gives an empty directory.
std::string_view directory(std::string_view rel_path) {
  const size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
}

// Builds the key of the methods map: type "T" and name "M" give "T.M".
std::string method_key(std::string_view type, std::string_view name) {
  return std::string(type).append(".").append(name);
}

// The deepest a chain of result types is followed (F returns what G
// returns ...).
constexpr int kMostTypeSteps = 8;

}  // namespace

Binder::Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths,
               Modules modules)
    : files_(std::move(files)), modules_(std::move(modules)) {
  // Because the key holds both the directory and the package name, p and p_test in one directory
  // become separate packages.
  std::map<std::pair<std::string, std::string>, uint32_t> by_key;
  package_of_.resize(files_.size());
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const Facts& facts = files_[f];
    auto key = std::make_pair(std::string(directory(rel_paths[f])), facts.package);
    // emplace adds the key only when it is new, and either way it->second is this file's package
    // index.
    auto [it, added] = by_key.emplace(key, static_cast<uint32_t>(packages_.size()));
    if (added) {
      packages_.push_back(Package{key.first, key.second, {}, {}, {}, {}});
      packages_by_dir_[key.first].push_back(it->second);
    }
    package_of_[f] = it->second;
    Package& p = packages_[it->second];
    for (uint32_t d = 0; d < facts.decls.size(); ++d) {
      const Decl& decl = facts.decls[d];
      switch (decl.kind) {
        case DeclKind::kFunction:
          p.functions[decl.name].push_back({f, d});
          break;
        case DeclKind::kType:
          p.types[decl.name].push_back({f, d});
          break;
        case DeclKind::kMethod:
        case DeclKind::kInterfaceMethod:
          // A method with an empty receiver is not indexed, so no call binds to it.
          if (!decl.receiver.empty())
            p.methods[method_key(decl.receiver, decl.name)].push_back({f, d});
          break;
        case DeclKind::kValue:
          p.values[decl.name].push_back({f, d});
          break;
        // Types declared inside functions are not indexed, so no call finds them by name.
        case DeclKind::kLocal:
          break;
      }
    }
  }
}

std::optional<Binder::Ref> Binder::only(
    const std::unordered_map<std::string, std::vector<Ref>>& map, const std::string& key) const {
  auto it = map.find(key);
  // Both no match and two or more matches give nothing, so a name declared twice binds no call.
  if (it == map.end() || it->second.size() != 1) return std::nullopt;
  return it->second.front();
}

std::optional<Binder::Ref> Binder::only_function(const Package& p, const std::string& name) const {
  // A name that is also a package-level variable or constant gives nothing, even when exactly one
  // function has it.
  if (p.values.count(name) != 0) return std::nullopt;
  return only(p.functions, name);
}

// The package an import path names: the one package of its directory that
// a program can import (not a command, not an external test package).
std::optional<uint32_t> Binder::package_at(std::string_view import_path) const {
  // The compiler's own: what the Go tree declares in unsafe/ only documents
  // its builtins.
  if (import_path == "unsafe") return std::nullopt;
  std::optional<std::string> dir = modules_.directory_of(import_path);
  if (!dir) return std::nullopt;
  auto it = packages_by_dir_.find(*dir);
  if (it == packages_by_dir_.end()) return std::nullopt;
  std::optional<uint32_t> found;
  for (uint32_t p : it->second) {
    const std::string& name = packages_[p].name;
    if (name == "main" || name.ends_with("_test") || name.empty()) continue;
    if (found) return std::nullopt;  // two packages in one directory: which is built is unknown
    found = p;
  }
  return found;
}

// The package the file imports under name (an alias, or the package's own
// name when the import has none).
std::optional<uint32_t> Binder::imported_package(uint32_t file, std::string_view name) const {
  std::optional<uint32_t> found;
  for (const Import& import : files_[file].imports) {
    // Blank and dot imports bring no name into the file, so they never answer p.F. Dot imports are
    // handled by bind.
    if (import.name == "_" || import.name == ".") continue;
    if (!import.name.empty() && import.name != name) continue;
    std::optional<uint32_t> p = package_at(import.path);
    if (!p) {
      // Outside the repository: its name may be the one asked for.
      if (!import.name.empty()) return std::nullopt;
      continue;
    }
    // An import without an alias answers only when the package it reaches has the asked name:
    // "x/util" answers util only if that package is named util.
    if (import.name.empty() && packages_[*p].name != name) continue;
    // Two imports that reach different packages under one name give nothing, while the same
    // package imported twice still answers.
    if (found && *found != *p) return std::nullopt;
    found = p;
  }
  return found;
}

std::optional<Binder::TypeRef> Binder::resolve_type(uint32_t file, std::string_view type,
                                                    int depth) const {
  if (depth > kMostTypeSteps || type.empty()) return std::nullopt;
  // A leading "()" asks for a function's first result: "()p.F" becomes "p.F", the dot then splits
  // off p, which is resolved through the file's imports, and the function F.
  const bool result_of = type.starts_with("()");
  if (result_of) type.remove_prefix(2);
  uint32_t package = package_of_[file];
  std::string name(type);
  if (const size_t dot = type.find('.'); dot != std::string_view::npos) {
    std::optional<uint32_t> p = imported_package(file, type.substr(0, dot));
    if (!p) return std::nullopt;
    package = *p;
    name = std::string(type.substr(dot + 1));
  }
  const Package& p = packages_[package];
  if (result_of) {
    // F(...) gives F's first result; T(x) converts to T.
    if (std::optional<Ref> fn = only_function(p, name)) {
      // The result text is read relative to the callee's own file, since its imports may differ
      // from the caller's.
      return resolve_type(fn->file, files_[fn->file].decls[fn->decl].result, depth + 1);
    }
    // Several functions of that name, or a function that is also a value, give nothing rather than
    // having the name read as a type.
    if (p.functions.count(name) != 0) return std::nullopt;
  }
  if (!only(p.types, name)) return std::nullopt;
  return TypeRef{package, std::move(name)};
}

std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  const Package& own = packages_[package_of_[file]];
  auto target = [](Ref r, double confidence) { return CallTarget{r.file, r.decl, confidence}; };
  if (call.operand.empty()) {
    // A function or value of the file's own package hides every dot import, so an ambiguous own
    // name gives nothing.
    if (own.functions.count(call.name) != 0 || own.values.count(call.name) != 0) {
      if (std::optional<Ref> r = only_function(own, call.name)) return target(*r, kByName);
      return std::nullopt;
    }
    if (own.types.count(call.name) != 0) return std::nullopt;  // a conversion
    std::optional<Ref> found;
    // The name must be one function in exactly one dot-imported package. A second package offering
    // it gives nothing, and so does a package declaring it ambiguously.
    for (const Import& import : files_[file].imports) {
      if (import.name != ".") continue;
      std::optional<uint32_t> p = package_at(import.path);
      if (!p) continue;
      const Package& imported = packages_[*p];
      if (imported.functions.count(call.name) == 0) continue;
      std::optional<Ref> r = only_function(imported, call.name);
      if (!r || found) return std::nullopt;
      found = r;
    }
    if (found) return target(*found, kByName);
    return std::nullopt;
  }
  // The operand is a local with a declared type, so the method is looked up on the type it
  // resolves to.
  if (!call.operand_type.empty()) {
    std::optional<TypeRef> type = resolve_type(file, call.operand_type, 0);
    if (!type) return std::nullopt;
    std::optional<Ref> r =
        only(packages_[type->package].methods, method_key(type->name, call.name));
    if (!r) return std::nullopt;
    return target(*r, kByType);
  }
  // An operand naming an import is tried as a package before it is tried as a type of the own
  // package.
  if (std::optional<uint32_t> p = imported_package(file, call.operand)) {
    std::optional<Ref> r = only_function(packages_[*p], call.name);
    if (!r) return std::nullopt;
    return target(*r, kByName);
  }
  if (only(own.types, call.operand)) {
    std::optional<Ref> r = only(own.methods, method_key(call.operand, call.name));
    if (r) return target(*r, kByName);
  }
  return std::nullopt;
}

}  // namespace vexlin::go
