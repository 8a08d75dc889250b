/*
 * Binds Java call sites to method declarations across a set of files' extracted facts. The
 * constructor indexes each file: its module (its directory with the package folders and a Maven
 * source root removed), the methods, fields and member types of each type, and a map from full
 * dotted names to every type declaring one. Type names go through resolve_type and resolve_simple,
 * which follow Java's scoping order, and then through by_full_name, which uses the module to
 * choose between types that share a full name. bind dispatches on the call's kind; collect gathers
 * same-named methods up the supertype graph and choose keeps one by argument count, giving up on
 * ties. Walks of hierarchies and enclosing types are capped by kMostSteps, and anything unresolved
 * yields no target.
 */
#include "core/resolve/product/java/binding.h"

#include <algorithm>

namespace vexlin::java {
namespace {

// The deepest a hierarchy or a chain of enclosing types is followed.
constexpr int kMostSteps = 16;

// A file at the top of the tree gives an empty directory.
std::string_view directory(std::string_view rel_path) {
  const size_t slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
}

// What is left of the file's directory once its package's folders and a
// Maven source root are taken away.
std::string module_of(std::string_view rel_path, const std::string& package) {
  // Worked case: "svc/src/main/java/com/acme/A.java" in package com.acme gives the directory
  // "svc/src/main/java/com/acme"; removing "com/acme" and its slash leaves "svc/src/main/java",
  // and removing the source root leaves "svc".
  std::string_view dir = directory(rel_path);
  std::string folders = package;
  std::replace(folders.begin(), folders.end(), '.', '/');
  if (!folders.empty() && dir.ends_with(folders) &&
      (dir.size() == folders.size() || dir[dir.size() - folders.size() - 1] == '/')) {
    // min keeps the cut inside the directory when the directory is exactly the package folders,
    // with no slash before them.
    dir.remove_suffix(std::min(dir.size(), folders.size() + 1));
  }
  for (std::string_view root : {"src/main/java", "src/test/java"}) {
    if (dir == root) return {};
    if (dir.size() > root.size() && dir.ends_with(root) &&
        dir[dir.size() - root.size() - 1] == '/') {
      return std::string(dir.substr(0, dir.size() - root.size() - 1));
    }
  }
  return std::string(dir);
}

// "a.b" gives {"a", "b"}; text with no dot, even empty text, gives one element, so callers may
// take front().
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    out.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// A varargs method of arity 2 fits one or more arguments but not zero; any other method fits only
// its exact arity.
bool fits(const Method& m, uint32_t arguments) {
  if (m.varargs) return arguments + 1 >= m.arity;
  return m.arity == arguments;
}

// "a.b.Name" ends with the member "Name".
bool names_member(std::string_view path, std::string_view name) {
  return path.size() > name.size() && path.ends_with(name) &&
         path[path.size() - name.size() - 1] == '.';
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// complete turns false when some supertype on the way could not be resolved, so the list may lack
// methods declared outside the repository.
struct Binder::Lookup {
  std::vector<std::pair<TypeRef, uint32_t>> methods;  // most derived first
  bool complete = true;
};

// rel_paths runs parallel to files; each index names the same file in both, and in every per-file
// table built here.
Binder::Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths)
    : files_(std::move(files)) {
  modules_.resize(files_.size());
  methods_.resize(files_.size());
  fields_.resize(files_.size());
  members_.resize(files_.size());
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const Facts& facts = files_[f];
    modules_[f] = module_of(rel_paths[f], facts.package);
    methods_[f].resize(facts.types.size());
    fields_[f].resize(facts.types.size());
    members_[f].resize(facts.types.size());
    std::vector<std::string> full(facts.types.size());
    for (uint32_t t = 0; t < facts.types.size(); ++t) {
      const Type& type = facts.types[t];
      if (type.local || type.name.empty()) continue;
      // full[type.outer] is read as already filled, so only an outer type that comes earlier in
      // the list passes its name on; local types, unnamed types and their members get no full
      // name, and are not indexed or listed as members.
      if (type.outer == kNone) {
        // For example, Outer in package com.acme becomes "com.acme.Outer", and its member Inner
        // becomes "com.acme.Outer.Inner".
        full[t] = facts.package.empty() ? type.name : facts.package + "." + type.name;
      } else if (!full[type.outer].empty()) {
        full[t] = full[type.outer] + "." + type.name;
        members_[f][type.outer].push_back(t);
      }
      if (!full[t].empty()) by_full_name_[full[t]].push_back(TypeRef{f, t});
    }
    for (uint32_t m = 0; m < facts.methods.size(); ++m)
      methods_[f][facts.methods[m].type].push_back(m);
    for (uint32_t v = 0; v < facts.variables.size(); ++v) {
      // Only fields are indexed by owning type; locals and parameters are found later by scanning
      // variables whose owner is the calling method.
      if (facts.variables[v].field) fields_[f][facts.variables[v].owner].push_back(v);
    }
  }
}

// A name declared once resolves wherever the caller is. A shared name resolves only when exactly
// one declaring type lies in the caller's module; for example, "com.acme.A" in both svc and web
// resolves from svc but not from a third module.
std::optional<Binder::TypeRef> Binder::by_full_name(uint32_t file, const std::string& full) const {
  auto it = by_full_name_.find(full);
  if (it == by_full_name_.end()) return std::nullopt;
  if (it->second.size() == 1) return it->second.front();
  std::optional<TypeRef> found;
  for (const TypeRef& r : it->second) {
    if (modules_[r.file] != modules_[file]) continue;
    if (found) return std::nullopt;
    found = r;
  }
  return found;
}

// The type's own member types come first. Failing those, each resolvable supertype is searched,
// and two supertypes that yield different types make the name ambiguous, so nothing is returned.
std::optional<Binder::TypeRef> Binder::member_type(TypeRef in, std::string_view name,
                                                   int depth) const {
  if (depth > kMostSteps) return std::nullopt;
  const Facts& facts = files_[in.file];
  for (uint32_t m : members_[in.file][in.type]) {
    if (facts.types[m].name == name) return TypeRef{in.file, m};
  }
  // Inherited member types.
  const Type& t = facts.types[in.type];
  std::vector<const std::string*> supers;
  if (!t.super_type.empty()) supers.push_back(&t.super_type);
  for (const std::string& i : t.interfaces) supers.push_back(&i);
  std::optional<TypeRef> found;
  for (const std::string* s : supers) {
    std::optional<TypeRef> st = supertype(in, *s);
    if (!st) continue;
    std::optional<TypeRef> m = member_type(*st, name, depth + 1);
    if (!m) continue;
    if (found && !(*found == *m)) return std::nullopt;
    found = m;
  }
  return found;
}

// A supertype as t's declaration names it: in the scope around t.
std::optional<Binder::TypeRef> Binder::supertype(TypeRef t, const std::string& text) const {
  const Type& type = files_[t.file].types[t.type];
  // A supertype written as one of t's own type parameters, such as T or T.Inner, has no
  // declaration to bind to.
  if (text.empty() || contains(type.type_parameters, split(text).front())) return std::nullopt;
  if (type.outer == kNone) return resolve_type(t.file, kNone, kNone, text);
  return resolve_type(t.file, type.outer, kNone, text);
}

// Resolution order: the method's type parameters; then each enclosing type outward, checking its
// type parameters, its own name, its member types and the local classes inside it; then the file's
// top-level types, single-type imports, the file's own package, and finally on-demand imports.
std::optional<Binder::TypeRef> Binder::resolve_simple(uint32_t file, uint32_t context,
                                                      uint32_t method,
                                                      std::string_view name) const {
  const Facts& facts = files_[file];
  if (method != kNone && contains(facts.methods[method].type_parameters, name)) return std::nullopt;
  int steps = 0;
  for (uint32_t t = context; t != kNone && steps < kMostSteps; t = facts.types[t].outer, ++steps) {
    const Type& type = facts.types[t];
    if (contains(type.type_parameters, name)) return std::nullopt;
    if (type.name == name) return TypeRef{file, t};
    if (std::optional<TypeRef> m = member_type(TypeRef{file, t}, name, 0)) return m;
    // A local class of an enclosing method is visible by name too.
    for (uint32_t u = 0; u < facts.types.size(); ++u) {
      if (facts.types[u].local && facts.types[u].outer == t && facts.types[u].name == name) {
        return TypeRef{file, u};
      }
    }
  }
  for (uint32_t t = 0; t < facts.types.size(); ++t) {
    if (facts.types[t].outer == kNone && !facts.types[t].local && facts.types[t].name == name) {
      return TypeRef{file, t};
    }
  }
  for (const Import& i : facts.imports) {
    if (i.is_static || i.on_demand) continue;
    if (i.path == name || names_member(i.path, name)) {
      // A single-type import that names the type decides, even when it resolves to nothing, so
      // neither the package nor the on-demand imports are tried after it.
      return by_full_name(file, i.path);  // outside the repository: nothing
    }
  }
  std::string own =
      facts.package.empty() ? std::string(name) : facts.package + "." + std::string(name);
  if (std::optional<TypeRef> r = by_full_name(file, own)) return r;
  std::optional<TypeRef> found;
  for (const Import& i : facts.imports) {
    if (i.is_static || !i.on_demand) continue;
    // Two on-demand imports that each hold a type of this name, but different ones, leave it
    // ambiguous.
    std::optional<TypeRef> r = by_full_name(file, i.path + "." + std::string(name));
    if (!r) continue;
    if (found && !(*found == *r)) return std::nullopt;
    found = r;
  }
  return found;
}

std::optional<Binder::TypeRef> Binder::resolve_type(uint32_t file, uint32_t context,
                                                    uint32_t method, std::string_view text) const {
  if (text.empty()) return std::nullopt;
  // The first segment is resolved as a simple name, and the rest are taken as member types, so
  // "Outer.Inner" works from any scope where Outer is visible.
  const std::vector<std::string_view> parts = split(text);
  std::optional<TypeRef> t = resolve_simple(file, context, method, parts.front());
  if (!t) {
    // A full name: the longest prefix that names a type, then member types.
    if (parts.size() == 1) return std::nullopt;
    std::string prefix(parts.front());
    size_t used = 1;
    // Worked case: for "com.acme.Outer.Inner", the prefixes "com.acme" and then "com.acme.Outer"
    // are tried; the latter hits with used = 3, and Inner is then looked up as its member.
    for (size_t k = 1; k < parts.size(); ++k) {
      prefix.append(".").append(parts[k]);
      if (std::optional<TypeRef> r = by_full_name(file, prefix)) {
        t = r;
        used = k + 1;
        break;
      }
    }
    if (!t) return std::nullopt;
    for (size_t k = used; k < parts.size() && t; ++k) t = member_type(*t, parts[k], 0);
    return t;
  }
  for (size_t k = 1; k < parts.size() && t; ++k) t = member_type(*t, parts[k], 0);
  return t;
}

// The walk is breadth first over supertypes, skips types already seen, and stops after 64 queue
// positions, so the start type's methods come before inherited ones.
void Binder::collect(TypeRef start, std::string_view name, bool constructors, Lookup& out) const {
  std::vector<TypeRef> queue{start};
  std::vector<TypeRef> seen;
  for (size_t q = 0; q < queue.size() && q < static_cast<size_t>(kMostSteps) * 4; ++q) {
    const TypeRef t = queue[q];
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    const Facts& facts = files_[t.file];
    for (uint32_t m : methods_[t.file][t.type]) {
      const Method& method = facts.methods[m];
      // For constructors the name is ignored: every constructor of the start type is taken, and
      // the return below keeps inherited ones out.
      if (method.constructor == constructors && (constructors || method.name == name)) {
        out.methods.emplace_back(t, m);
      }
    }
    if (constructors) return;
    const Type& type = facts.types[t.type];
    std::vector<const std::string*> supers;
    if (!type.super_type.empty()) supers.push_back(&type.super_type);
    for (const std::string& i : type.interfaces) supers.push_back(&i);
    for (const std::string* s : supers) {
      std::optional<TypeRef> st = supertype(t, *s);
      if (st) {
        queue.push_back(*st);
      } else {
        out.complete = false;
      }
    }
  }
}

// The first method that fits the argument count is kept. Any later fitting method must belong to a
// different type and have the same parameters and varargs flag, or the call is ambiguous and
// nothing is returned.
std::optional<CallTarget> Binder::choose(const Lookup& found, uint32_t arguments,
                                         double confidence) const {
  std::optional<std::pair<TypeRef, uint32_t>> chosen;
  for (const auto& [t, m] : found.methods) {
    const Method& method = files_[t.file].methods[m];
    if (!fits(method, arguments)) continue;
    if (!chosen) {
      chosen = {t, m};
      continue;
    }
    // A second method that fits: only what the first overrides may.
    const Method& first = files_[chosen->first.file].methods[chosen->second];
    // Worked case: A.f(int) and A.f(String) both fit one argument in A, so nothing is chosen;
    // B.f(int) found before A.f(int) has the same parameters, so B's is kept.
    if (chosen->first == t || first.parameters != method.parameters ||
        first.varargs != method.varargs) {
      return std::nullopt;
    }
  }
  if (!chosen) return std::nullopt;
  return CallTarget{chosen->first.file, chosen->second, confidence};
}

std::optional<Binder::TypeRef> Binder::field_type(TypeRef t, std::string_view name,
                                                  bool& complete) const {
  // The search is breadth first over t and its supertypes, capped like collect. The first field
  // with the name decides, and its declared type is resolved in the scope of the type that
  // declares it.
  std::vector<TypeRef> queue{t};
  for (size_t q = 0; q < queue.size() && q < static_cast<size_t>(kMostSteps) * 4; ++q) {
    const TypeRef at = queue[q];
    const Facts& facts = files_[at.file];
    for (uint32_t v : fields_[at.file][at.type]) {
      if (facts.variables[v].name != name) continue;
      // Finding the field marks the search complete even if an earlier supertype failed to
      // resolve.
      complete = true;
      return resolve_type(at.file, at.type, kNone, facts.variables[v].type);
    }
    const Type& type = facts.types[at.type];
    std::vector<const std::string*> supers;
    if (!type.super_type.empty()) supers.push_back(&type.super_type);
    for (const std::string& i : type.interfaces) supers.push_back(&i);
    for (const std::string* s : supers) {
      std::optional<TypeRef> st = supertype(at, *s);
      if (st) {
        queue.push_back(*st);
      } else {
        complete = false;
      }
    }
  }
  return std::nullopt;
}

// The search goes outward from the call's enclosing type, and the first type whose hierarchy
// declares the name wins. An unresolved supertype stops the search, since it may declare the
// method.
std::optional<CallTarget> Binder::bind_plain(uint32_t file, const Call& call) const {
  const Facts& facts = files_[file];
  int steps = 0;
  for (uint32_t t = call.type; t != kNone && steps < kMostSteps;
       t = facts.types[t].outer, ++steps) {
    Lookup found;
    collect(TypeRef{file, t}, call.name, false, found);
    if (!found.methods.empty()) return choose(found, call.arguments, kVirtual);
    // A supertype outside the repository may declare it.
    if (!found.complete) return std::nullopt;
    // For a this-call only the innermost type is searched.
    if (call.kind == CallKind::kThis) return std::nullopt;
  }
  if (call.kind == CallKind::kThis) return std::nullopt;
  // Static imports: the single ones, then those on demand.
  for (const Import& i : facts.imports) {
    if (!i.is_static || i.on_demand) continue;
    if (!names_member(i.path, call.name)) continue;
    // For example, the static import com.acme.Util.max for a call max(...) resolves
    // "com.acme.Util" and binds within it.
    std::optional<TypeRef> t =
        by_full_name(file, i.path.substr(0, i.path.size() - call.name.size() - 1));
    if (!t) return std::nullopt;
    Lookup found;
    collect(*t, call.name, false, found);
    return choose(found, call.arguments, kExact);
  }
  std::optional<CallTarget> chosen;
  // Across on-demand static imports, exactly one type may declare the name; a second one, or a
  // first one with no fitting method, gives nothing.
  for (const Import& i : facts.imports) {
    if (!i.is_static || !i.on_demand) continue;
    std::optional<TypeRef> t = by_full_name(file, i.path);
    if (!t) continue;
    Lookup found;
    collect(*t, call.name, false, found);
    if (found.methods.empty()) continue;
    if (chosen) return std::nullopt;
    chosen = choose(found, call.arguments, kExact);
    if (!chosen) return std::nullopt;
  }
  return chosen;
}

std::optional<CallTarget> Binder::bind_operand(uint32_t file, const Call& call) const {
  const Facts& facts = files_[file];
  const std::vector<std::string_view> parts = split(call.operand);
  auto methods_of = [&](TypeRef t, double confidence) -> std::optional<CallTarget> {
    Lookup found;
    collect(t, call.name, false, found);
    return choose(found, call.arguments, confidence);
  };
  // Only this.f.m() is handled here; the field is looked up on the calling type and its
  // supertypes.
  if (parts.front() == "this") {
    if (parts.size() != 2) return std::nullopt;
    bool complete = true;
    std::optional<TypeRef> t = field_type(TypeRef{file, call.type}, parts[1], complete);
    return t ? methods_of(*t, kVirtual) : std::nullopt;
  }
  // A local or a parameter.
  if (call.method != kNone) {
    std::optional<std::string> declared;
    for (const Variable& v : facts.variables) {
      if (v.field || v.owner != call.method || v.name != parts.front()) continue;
      // A name declared more than once in the method with differing types cannot tell which
      // declaration the call uses.
      if (declared && *declared != v.type) return std::nullopt;
      declared = v.type;
    }
    if (declared) {
      // Only a bare local such as x.m() binds; x.y.m() on a local gives nothing.
      if (parts.size() != 1) return std::nullopt;
      std::optional<TypeRef> t = resolve_type(file, call.type, call.method, *declared);
      return t ? methods_of(*t, kVirtual) : std::nullopt;
    }
  }
  // A field of the enclosing classes.
  bool complete = true;
  int steps = 0;
  for (uint32_t t = call.type; t != kNone && steps < kMostSteps;
       t = facts.types[t].outer, ++steps) {
    bool chain_complete = true;
    const Facts& f = files_[file];
    bool declared = false;
    // A field declared right in this type stops the search even if its type does not resolve, so
    // an outer type's field or a type of the same name is not used in its place.
    for (uint32_t v : fields_[file][t]) declared = declared || f.variables[v].name == parts.front();
    std::optional<TypeRef> ft = field_type(TypeRef{file, t}, parts.front(), chain_complete);
    if (ft || declared) {
      if (parts.size() != 1 || !ft) return std::nullopt;
      return methods_of(*ft, kVirtual);
    }
    complete = complete && chain_complete;
  }
  // A type: a static call, or a static field's type (T.F.m()). Where a
  // supertype outside the repository may hold a field of that name, only a
  // name written as types are (capitalised) is taken for a type.
  if (!complete && !(parts.front()[0] >= 'A' && parts.front()[0] <= 'Z')) return std::nullopt;
  // A whole operand that names a type is a static call, so the target is exact.
  if (std::optional<TypeRef> t = resolve_type(file, call.type, call.method, call.operand)) {
    return methods_of(*t, kExact);
  }
  // Worked case: for Config.INSTANCE.m(), the owner "Config" is resolved, and m is bound on the
  // declared type of its field INSTANCE.
  if (parts.size() < 2) return std::nullopt;
  const std::string_view last = parts.back();
  std::optional<TypeRef> owner =
      resolve_type(file, call.type, call.method,
                   std::string_view(call.operand).substr(0, call.operand.size() - last.size() - 1));
  if (!owner) return std::nullopt;
  bool owner_complete = true;
  std::optional<TypeRef> ft = field_type(*owner, last, owner_complete);
  return ft ? methods_of(*ft, kVirtual) : std::nullopt;
}

// super.m() searches from the direct superclass, with exact confidence; new, this(...) and
// super(...) are matched by argument count against the constructors of the created type, the own
// type, or the superclass.
std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  const Facts& facts = files_[file];
  switch (call.kind) {
    case CallKind::kPlain:
    case CallKind::kThis:
      return bind_plain(file, call);
    case CallKind::kOperand:
      return bind_operand(file, call);
    case CallKind::kSuper: {
      std::optional<TypeRef> st =
          supertype(TypeRef{file, call.type}, facts.types[call.type].super_type);
      if (!st) return std::nullopt;
      Lookup found;
      collect(*st, call.name, false, found);
      return choose(found, call.arguments, kExact);
    }
    case CallKind::kNew:
    case CallKind::kThisCall:
    case CallKind::kSuperCall: {
      std::optional<TypeRef> t;
      if (call.kind == CallKind::kNew) {
        t = resolve_type(file, call.type, call.method, call.operand);
      } else if (call.kind == CallKind::kThisCall) {
        t = TypeRef{file, call.type};
      } else {
        t = supertype(TypeRef{file, call.type}, facts.types[call.type].super_type);
      }
      if (!t) return std::nullopt;
      Lookup found;
      collect(*t, {}, true, found);
      return choose(found, call.arguments, kExact);
    }
  }
  // Reached only for a call kind that the switch does not list.
  return std::nullopt;
}

}  // namespace vexlin::java
