/*
 * Builds a module tree over all the Rust files and binds calls through it. The constructor gives
 * each module of each file one global id, attaches each declared `mod x;` to the file that holds
 * it, marks the crate of every module a root reaches, then indexes module-level items, uses and
 * the methods of each type or trait. The method index comes last because it resolves owner types
 * through the tables built before it. resolve picks where a path starts, first_segment and
 * in_module answer a name, and next_segment steps into modules or methods; uses lead back into
 * resolve, and a depth counter stops at kMaxDepth.
 */
#include "core/resolve/product/rust/binding.h"

#include <algorithm>
#include <deque>

namespace vexlin::rust {
namespace {

// Chains of `use`s and glob imports longer than this bind nothing (a cycle
// of re-exports ends here too).
constexpr int kMaxDepth = 12;

// The text after the last '/', or the whole path when it has none: "src/lib.rs" gives "lib.rs".
std::string_view file_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The text before the last '/', or empty when there is none: "src/a/b.rs" gives "src/a".
std::string_view folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The folder test looks only at the nearest folder's name: "x/bin/tool.rs" is a root,
// "bin/tool/main.rs" is one through its file name, but "bin/tool/x.rs" is not.
bool is_crate_root(std::string_view path) {
  const std::string_view name = file_name(path);
  if (name == "lib.rs" || name == "main.rs" || name == "build.rs") return true;
  const std::string_view parent = file_name(folder(path));
  return parent == "bin" || parent == "tests" || parent == "examples" || parent == "benches";
}

// Splits on "::" into segments: "a::b::c" gives {"a","b","c"}, "::a" gives {"", "a"}, and empty
// text gives one empty segment.
std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t sep = text.find("::", at);
    out.emplace_back(text.substr(at, sep == std::string_view::npos ? text.npos : sep - at));
    if (sep == std::string_view::npos) break;
    at = sep + 2;
  }
  return out;
}

// Appends each element of more not already in out, keeping first-seen order; the linear search
// suits the short lists it is given.
template <class R>
void add_unique(std::vector<R>& out, const std::vector<R>& more) {
  for (const R& r : more) {
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
}

}  // namespace

// Ids run file by file: a file's module m is first_module_[f] + m, so with three modules in file
// 0, file 1's module 0 has id 3. A module's parent is stored as a local index of the same file, so
// m > 0 adds that offset, while module 0, the file itself, keeps parent kNone until a declaration
// claims it.
Binder::Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths,
               std::string_view root_name)
    : files_(std::move(files)) {
  // When two files share a path, emplace keeps the first.
  std::unordered_map<std::string_view, uint32_t> by_path;
  first_module_.reserve(files_.size());
  for (uint32_t f = 0; f < files_.size(); ++f) {
    by_path.emplace(rel_paths[f], f);
    first_module_.push_back(static_cast<uint32_t>(modules_.size()));
    const Facts& facts = files_[f];
    for (uint32_t m = 0; m < facts.modules.size(); ++m) {
      ModuleNode node{f, m, kNone, kNone, facts.modules[m].name, {}, {}};
      if (m > 0) node.parent = first_module_[f] + facts.modules[m].parent;
      modules_.push_back(std::move(node));
    }
  }
  // Inline modules are names of their parents; declared ones name the file
  // that holds them.
  std::vector<std::vector<uint32_t>> children(modules_.size());
  // base is where this file's `mod x;` files live: "src/lib.rs" and "src/a/mod.rs" keep their
  // folder, while "src/a/foo.rs" becomes "src/a/foo" by dropping the last three characters of the
  // name.
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const Facts& facts = files_[f];
    const std::string_view path = rel_paths[f];
    const std::string_view name = file_name(path);
    std::string base(folder(path));
    if (!is_crate_root(path) && name != "mod.rs") {
      if (!base.empty()) base.push_back('/');
      base.append(name.substr(0, name.size() - 3));
    }
    // Starts at 1 because module 0 is the file itself.
    for (uint32_t m = 1; m < facts.modules.size(); ++m) {
      const uint32_t parent = module_id(f, facts.modules[m].parent);
      uint32_t target = module_id(f, m);
      if (facts.modules[m].declared) {
        std::string dir = base;
        std::vector<std::string_view> inline_names;
        // Collects the inline modules around the declaration, innermost first, stopping at module
        // 0; they are reversed below so that `mod a { mod b; }` in src/lib.rs looks for
        // "src/a/b.rs" and "src/a/b/mod.rs".
        for (uint32_t p = facts.modules[m].parent; p != 0 && p != kNone;
             p = facts.modules[p].parent) {
          inline_names.push_back(facts.modules[p].name);
        }
        for (auto it = inline_names.rbegin(); it != inline_names.rend(); ++it) {
          if (!dir.empty()) dir.push_back('/');
          dir.append(*it);
        }
        if (!dir.empty()) dir.push_back('/');
        const std::string flat = dir + facts.modules[m].name + ".rs";
        const std::string nested = dir + facts.modules[m].name + "/mod.rs";
        auto a = by_path.find(flat);
        auto b = by_path.find(nested);
        // Both present is an error rustc reports: neither is taken.
        if ((a == by_path.end()) == (b == by_path.end())) continue;
        const uint32_t file = a != by_path.end() ? a->second : b->second;
        // A crate root is never made the child of another module.
        if (is_crate_root(rel_paths[file])) continue;
        target = module_id(file, 0);
        if (modules_[target].parent != kNone) continue;  // declared twice: the first holds
        modules_[target].parent = parent;
        modules_[target].name = facts.modules[m].name;
      }
      // Inline modules reach here with target still their own id; declared ones with the module 0
      // of their file.
      modules_[parent].names[facts.modules[m].name].push_back(Ref{true, target, 0});
      children[parent].push_back(target);
    }
  }
  // Crates: every module a crate root reaches.
  for (uint32_t f = 0; f < files_.size(); ++f) {
    // Each root walks its children breadth-first; a module whose crate is already set is not
    // entered again, which ends cycles and leaves a module reached from two roots in the crate of
    // the root that comes first in file order.
    if (!is_crate_root(rel_paths[f])) continue;
    const uint32_t root = module_id(f, 0);
    std::deque<uint32_t> todo{root};
    while (!todo.empty()) {
      const uint32_t m = todo.front();
      todo.pop_front();
      if (modules_[m].crate != kNone) continue;
      modules_[m].crate = root;
      for (uint32_t c : children[m]) todo.push_back(c);
    }
    // "crates/my-pkg/src/lib.rs" gives "my_pkg"; a "lib.rs" not directly in a "src" folder gives
    // no library name, and for a repeated name emplace keeps the first.
    if (file_name(rel_paths[f]) == "lib.rs") {
      // A package's folder names its library: `pkg/src/lib.rs` is `pkg`, and
      // `src/lib.rs` at the top takes the repository's name.
      std::string_view src = folder(rel_paths[f]);
      if (file_name(src) != "src") continue;
      std::string_view package = folder(src);
      std::string name(package.empty() ? root_name : file_name(package));
      std::replace(name.begin(), name.end(), '-', '_');
      if (!name.empty()) libraries_.emplace(std::move(name), root);
    }
  }
  // Items and uses by module.
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const Facts& facts = files_[f];
    for (uint32_t i = 0; i < facts.items.size(); ++i) {
      const Item& it = facts.items[i];
      // Items inside function bodies are left out here; first_segment finds them by scanning the
      // file.
      if (it.in_fn != kNone) continue;
      if (it.kind == ItemKind::kFunction || it.kind == ItemKind::kType ||
          it.kind == ItemKind::kTrait) {
        modules_[module_id(f, it.module)].names[it.name].push_back(Ref{false, f, i});
      }
    }
    for (uint32_t u = 0; u < facts.uses.size(); ++u) {
      if (facts.uses[u].in_fn == kNone)
        modules_[module_id(f, facts.uses[u].module)].uses.push_back(u);
    }
  }
  // Methods by the type or trait their impl (or trait) names.
  for (uint32_t f = 0; f < files_.size(); ++f) {
    const Facts& facts = files_[f];
    for (uint32_t i = 0; i < facts.items.size(); ++i) {
      const Item& it = facts.items[i];
      if ((it.kind != ItemKind::kMethod && it.kind != ItemKind::kTraitMethod) || it.owner.empty()) {
        continue;
      }
      // The owner text is read where the impl or trait stands, including the function body around
      // it, so it resolves as any other type path would.
      std::optional<Ref> owner = type_of(module_id(f, it.module), it.owner, f, it.in_fn, 0);
      if (!owner) continue;
      // The key puts the file in the high 32 bits and the item index in the low ones: file 2, item
      // 5 gives 0x0000000200000005.
      const uint64_t key = (static_cast<uint64_t>(owner->a) << 32) | owner->b;
      methods_[key][it.name].push_back(Ref{false, f, i});
    }
  }
}

// What a name means in a module seen from outside (a path's later
// segment): its items and child modules, its `use`s, then its globs.
Binder::Refs Binder::in_module(uint32_t module, const std::string& name, int depth) const {
  // Named uses resolve at module scope (in_fn kNone), one level deeper. Globs are searched only
  // when no item, child module or named use answered, and only glob targets that are modules are
  // searched, by these same rules.
  Refs out;
  if (depth > kMaxDepth) return out;
  const ModuleNode& m = modules_[module];
  if (auto it = m.names.find(name); it != m.names.end()) add_unique(out, it->second);
  const Facts& facts = files_[m.file];
  for (uint32_t u : m.uses) {
    const Use& use = facts.uses[u];
    if (!use.glob && use.alias == name) {
      add_unique(out, resolve(module, use.path, m.file, kNone, depth + 1));
    }
  }
  if (!out.empty()) return out;
  for (uint32_t u : m.uses) {
    const Use& use = facts.uses[u];
    if (!use.glob) continue;
    for (const Ref& r : resolve(module, use.path, m.file, kNone, depth + 1)) {
      if (r.module) add_unique(out, in_module(r.a, name, depth + 1));
    }
  }
  return out;
}

Binder::Refs Binder::first_segment(uint32_t module, const std::string& name, uint32_t file,
                                   uint32_t in_fn, int depth) const {
  Refs out;
  if (depth > kMaxDepth) return out;
  // The function bodies around the path: their items, then their uses.
  const Facts& facts = files_[file];
  // Walks the enclosing function bodies from the innermost outward along in_fn, scanning the
  // file's items and uses for each; the first body with any answer wins.
  for (uint32_t fn = in_fn; fn != kNone && fn < facts.items.size(); fn = facts.items[fn].in_fn) {
    for (uint32_t i = 0; i < facts.items.size(); ++i) {
      const Item& it = facts.items[i];
      if (it.in_fn == fn && it.name == name &&
          (it.kind == ItemKind::kFunction || it.kind == ItemKind::kType ||
           it.kind == ItemKind::kTrait)) {
        out.push_back(Ref{false, file, i});
      }
    }
    for (const Use& use : facts.uses) {
      if (use.in_fn == fn && !use.glob && use.alias == name) {
        add_unique(out, resolve(module, use.path, file, kNone, depth + 1));
      }
    }
    if (!out.empty()) return out;
  }
  out = in_module(module, name, depth);
  if (!out.empty()) return out;
  // Another crate of the repository, by its library's name.
  if (auto it = libraries_.find(name); it != libraries_.end()) {
    // A library name is skipped when it is the caller's own crate, which is reached through
    // `crate` instead.
    if (it->second != modules_[module].crate) out.push_back(Ref{true, it->second, 0});
  }
  return out;
}

// A module answers through in_module; a type or trait answers with its indexed methods of that
// name; any other item answers nothing.
Binder::Refs Binder::next_segment(const Refs& from, const std::string& name, int depth) const {
  Refs out;
  for (const Ref& r : from) {
    if (r.module) {
      add_unique(out, in_module(r.a, name, depth));
      continue;
    }
    const ItemKind kind = item(r).kind;
    if (kind != ItemKind::kType && kind != ItemKind::kTrait) continue;
    auto t = methods_.find((static_cast<uint64_t>(r.a) << 32) | r.b);
    if (t == methods_.end()) continue;
    if (auto m = t->second.find(name); m != t->second.end()) add_unique(out, m->second);
  }
  return out;
}

Binder::Refs Binder::resolve(uint32_t module, std::span<const std::string> path, uint32_t file,
                             uint32_t in_fn, int depth) const {
  if (path.empty() || depth > kMaxDepth) return {};
  Refs current;
  size_t i = 0;
  const std::string& first = path[0];
  // `super` may repeat: "super::super::x" climbs twice from module, "self::super::x" once, and
  // "crate::super" climbs past the root to kNone and binds nothing.
  if (first == "crate" || first == "self" || first == "super") {
    uint32_t m = module;
    if (first == "crate") {
      m = modules_[module].crate;
      i = 1;
    } else if (first == "self") {
      i = 1;
    }
    for (; i < path.size() && path[i] == "super"; ++i) {
      if (m == kNone) break;
      // A module no crate reaches has no known parent.
      if (modules_[m].crate == kNone) return {};
      m = modules_[m].parent;
    }
    if (m == kNone) return {};
    current.push_back(Ref{true, m, 0});
  } else if (first == "::") {
    return {};  // another crate, by its root path
  } else {
    current = first_segment(module, first, file, in_fn, depth);
    i = 1;
  }
  // Stops once a segment has no answer, so the result is empty.
  for (; i < path.size() && !current.empty(); ++i) {
    current = next_segment(current, path[i], depth);
  }
  return current;
}

// Text starting with "()" names a function whose result type is wanted: "()a::make" resolves
// a::make to exactly one non-type item and reads its result text in the module, file and body
// where it is declared. A result that itself starts with "()" gives nullopt.
std::optional<Binder::Ref> Binder::type_of(uint32_t module, std::string_view text, uint32_t file,
                                           uint32_t in_fn, int depth) const {
  if (text.empty() || depth > kMaxDepth) return std::nullopt;
  if (text.starts_with("()")) {
    // What the function at the path returns, read where it is declared.
    const std::vector<std::string> path = split_path(text.substr(2));
    Refs fns = resolve(module, path, file, in_fn, depth + 1);
    if (fns.size() != 1 || fns[0].module) return std::nullopt;
    const Item& fn = item(fns[0]);
    if (fn.kind == ItemKind::kType || fn.kind == ItemKind::kTrait) return std::nullopt;
    if (fn.result.empty() || fn.result.starts_with("()")) return std::nullopt;
    return type_of(module_id(fns[0].a, fn.module), fn.result, fns[0].a, fn.in_fn, depth + 1);
  }
  const std::vector<std::string> path = split_path(text);
  Refs types = resolve(module, path, file, in_fn, depth + 1);
  // Exactly one answer that is a type or trait item is required.
  if (types.size() != 1 || types[0].module) return std::nullopt;
  const ItemKind kind = item(types[0]).kind;
  if (kind != ItemKind::kType && kind != ItemKind::kTrait) return std::nullopt;
  return types[0];
}

// A call without a method must resolve its path to exactly one item that is not a type or trait,
// which gives kByName. A method call first resolves its receiver type, then looks the method up
// among that type's methods, which gives kByType.
std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  const uint32_t module = module_id(file, call.module);
  if (call.method.empty()) {
    Refs targets = resolve(module, call.path, file, call.caller, 0);
    if (targets.size() != 1 || targets[0].module) return std::nullopt;
    const ItemKind kind = item(targets[0]).kind;
    if (kind == ItemKind::kType || kind == ItemKind::kTrait) return std::nullopt;
    return CallTarget{targets[0].a, targets[0].b, kByName};
  }
  std::optional<Ref> type = type_of(module, call.receiver_type, file, call.caller, 0);
  if (!type) return std::nullopt;
  Refs targets = next_segment({*type}, call.method, 0);
  if (targets.size() != 1 || targets[0].module) return std::nullopt;
  return CallTarget{targets[0].a, targets[0].b, kByType};
}

// Climbs parents up to the crate root, collecting names innermost first, then prefixes "crate": a
// file at "src/a/b.rs" under "src/lib.rs" gives "crate::a::b", and the root itself gives "crate".
std::string Binder::module_path(uint32_t file) const {
  uint32_t m = module_id(file, 0);
  if (modules_[m].crate == kNone) return {};
  std::vector<std::string_view> names;
  for (; m != modules_[m].crate; m = modules_[m].parent) names.push_back(modules_[m].name);
  std::string out = "crate";
  for (auto it = names.rbegin(); it != names.rend(); ++it) out.append("::").append(*it);
  return out;
}

}  // namespace vexlin::rust
