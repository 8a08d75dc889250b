/*
 * Follows each JavaScript call's callee through the facts of all files to a definition scope, or
 * to nothing. The constructor builds per-file indexes: binding positions sorted by (scope,
 * on_instance, name) and module specifiers resolved to files. bind resets a per-thread step budget
 * and dispatches on the call kind. It then goes through evaluate_chain, which walks the chain's
 * parts with lookup, member and call_result. Those recurse through evaluate, agree, class_member
 * and base_class, and every step passes a depth that is cut off past kMaxDepth. All methods are
 * const and share only the immutable indexes and the thread-local budget.
 */
#include "core/resolve/product/javascript/binding.h"

#include <algorithm>
#include <string>
#include <tuple>

#include "core/resolve/product/javascript/binding_steps.h"
#include "core/resolve/product/javascript/binding_value.h"

namespace vexlin::javascript {

// bind sets this to kMaxSteps before each call is bound. Because it is thread_local, binds running
// on different threads each keep their own budget. If it is zero when binding ends, bind returns
// no target.
thread_local uint32_t t_steps_left = 0;

// files[i] becomes files_[i], so file numbers keep the meaning the ModulePaths resolver gives
// them.
Binder::Binder(std::vector<Facts> files, ModulePaths paths) : paths_(std::move(paths)) {
  files_.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    FileIndex& f = files_[i];
    f.facts = std::move(files[i]);
    f.order.resize(f.facts.bindings.size());
    // Starts from the identity permutation, so each order entry is a position in facts.bindings.
    for (uint32_t k = 0; k < f.order.size(); ++k) f.order[k] = k;
    const std::vector<Binding>& b = f.facts.bindings;
    // Stable, so bindings with equal keys stay in source order. The first of them is the one agree
    // evaluates first and whose scope it returns.
    std::stable_sort(f.order.begin(), f.order.end(), [&](uint32_t x, uint32_t y) {
      return std::tie(b[x].scope, b[x].on_instance, b[x].name) <
             std::tie(b[y].scope, b[y].on_instance, b[y].name);
    });
    // kNoFile marks both bindings that name no module and specifiers that resolve to no file in
    // the repository.
    f.module_of.assign(b.size(), kNoFile);
    for (size_t k = 0; k < b.size(); ++k) {
      const BindingKind kind = b[k].kind;
      if (kind != BindingKind::kImport && kind != BindingKind::kRequire &&
          kind != BindingKind::kStar) {
        continue;
      }
      // Only import, require and export-star bindings have a specifier. It is resolved relative to
      // the importing file's number i.
      if (std::optional<uint32_t> target = paths_.resolve(static_cast<uint32_t>(i), b[k].text)) {
        f.module_of[k] = *target;
      }
    }
  }
}

std::optional<uint32_t> Binder::module_of(uint32_t file, const Binding& b) const {
  const FileIndex& f = files_[file];
  // b must be an element of this file's bindings vector. Its position is recovered from the
  // address, and the bounds check turns an index past the end into no module.
  const uint32_t k = static_cast<uint32_t>(&b - f.facts.bindings.data());
  if (k >= f.module_of.size() || f.module_of[k] == kNoFile) return std::nullopt;
  return f.module_of[k];
}

// Equal-range search over the sorted order. The returned pointer pair is empty when no binding of
// that name exists in the scope, and callers test first != second before dereferencing.
Binder::Range Binder::bindings(uint32_t file, uint32_t scope, std::string_view name,
                               bool on_instance) const {
  const FileIndex& f = files_[file];
  const std::vector<Binding>& b = f.facts.bindings;
  using Key = std::tuple<uint32_t, bool, std::string_view>;
  // string_view avoids copying names. Tuple comparison of it against the stored std::string orders
  // the same way as the constructor's sort, which the binary search relies on.
  const Key key(scope, on_instance, name);
  auto key_of = [&](uint32_t x) { return Key(b[x].scope, b[x].on_instance, b[x].name); };
  const uint32_t* first = f.order.data();
  const uint32_t* last = first + f.order.size();
  const uint32_t* lo =
      std::lower_bound(first, last, key, [&](uint32_t x, const Key& k) { return key_of(x) < k; });
  const uint32_t* hi =
      std::upper_bound(lo, last, key, [&](const Key& k, uint32_t x) { return k < key_of(x); });
  return {lo, hi};
}

// The range must be non-empty. Every binding is evaluated, and the result stands only if all
// agree: all none gives none; modules must be the same file; definitions must be in the same file
// with equal qualified name and scope kind. For example, function f declared in both branches of
// an if yields two scopes with one qualified name, and the first one is returned.
Binder::Value Binder::agree(uint32_t file, Range range, int depth) const {
  const std::vector<Binding>& b = files_[file].facts.bindings;
  Value first = evaluate(file, b[*range.first], depth + 1);
  for (const uint32_t* it = range.first + 1; it != range.second; ++it) {
    Value other = evaluate(file, b[*it], depth + 1);
    if (other.kind != first.kind) return Value::none();
    if (first.kind == Value::Kind::kNone) continue;
    if (first.kind == Value::Kind::kModule) {
      if (other.file != first.file) return Value::none();
      continue;
    }
    // Overloads, or two branches defining one name, make one node.
    if (other.file != first.file ||
        facts(other.file).scopes[other.scope].qualified_name !=
            facts(first.file).scopes[first.scope].qualified_name ||
        facts(other.file).scopes[other.scope].kind != facts(first.file).scopes[first.scope].kind) {
      return Value::none();
    }
    // Typed if any agreeing binding was reached through a class.
    first.typed = first.typed || other.typed;
  }
  return first;
}

// Walks from scope outward through parents. The first scope that binds the name decides, even when
// agree returns none, so an inner conflicting binding is not skipped in favour of an outer one.
Binder::Value Binder::lookup(uint32_t file, uint32_t scope, std::string_view name,
                             int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  if (name == "this") return this_value(file, scope);
  const Facts& f = facts(file);
  for (uint32_t s = scope; s != kNoScope; s = f.scopes[s].parent) {
    // Members of classes, objects and the exports are no names in scope.
    const ScopeKind kind = f.scopes[s].kind;
    if (kind == ScopeKind::kClass || kind == ScopeKind::kObject || kind == ScopeKind::kExports) {
      continue;
    }
    Range range = bindings(file, s, name, false);
    if (range.first != range.second) return agree(file, range, depth);
  }
  return Value::none();  // a global, or nothing this repository defines
}

Binder::Value Binder::this_value(uint32_t file, uint32_t scope) const {
  const Facts& f = facts(file);
  uint32_t s = scope;
  // Arrow functions keep the enclosing this, so they are stepped over until a non-arrow scope is
  // found.
  while (s != kNoScope && f.scopes[s].kind == ScopeKind::kFunction && f.scopes[s].is_arrow) {
    s = f.scopes[s].parent;
  }
  if (s == kNoScope) return Value::none();
  if (f.scopes[s].kind == ScopeKind::kClass) {
    // A field's initializer: the instance being made.
    Value v = Value::definition(file, s, true);
    v.kind = Value::Kind::kInstance;
    return v;
  }
  const Scope& fn = f.scopes[s];
  // A top-level function, or a scope that is neither a class nor a function, has no known this.
  if (fn.kind != ScopeKind::kFunction || fn.parent == kNoScope) return Value::none();
  const Scope& owner = f.scopes[fn.parent];
  if (owner.kind == ScopeKind::kClass) {
    Value v = Value::definition(file, fn.parent, true);
    // A static method's this is the class itself, so its members are the static ones, with no
    // instance lookup.
    if (!fn.is_static) v.kind = Value::Kind::kInstance;
    return v;
  }
  // Only a method that is a definition in an object literal gets the object. Other functions
  // nested in objects give none.
  if (owner.kind == ScopeKind::kObject && fn.is_definition) {
    return Value::definition(file, fn.parent, true);
  }
  return Value::none();
}

// Each binding kind maps to a value: a definition yields its target scope; a require yields the
// module resolved in the constructor; instanceOf and alias evaluate their text as a chain in
// eval_scope. instanceOf additionally requires a class and marks the result as a typed instance.
Binder::Value Binder::evaluate(uint32_t file, const Binding& b, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  switch (b.kind) {
    case BindingKind::kDefinition:
      return Value::definition(file, b.target_scope);
    case BindingKind::kImport:
      return imported(file, b, depth + 1);
    case BindingKind::kRequire: {
      std::optional<uint32_t> target = module_of(file, b);
      if (!target) return Value::none();
      return Value::module(*target);
    }
    case BindingKind::kInstanceOf: {
      Value v = evaluate_chain(file, b.eval_scope, b.text, depth + 1);
      if (v.kind != Value::Kind::kDefinition ||
          facts(v.file).scopes[v.scope].kind != ScopeKind::kClass) {
        return Value::none();
      }
      v.kind = Value::Kind::kInstance;
      v.typed = true;
      return v;
    }
    case BindingKind::kAlias:
      return evaluate_chain(file, b.eval_scope, b.text, depth + 1);
    case BindingKind::kStar:
    case BindingKind::kUnknown:
      return Value::none();
  }
  return Value::none();
}

// Calling (or new-ing) a class makes an instance; calling a function whose
// return annotation names a class, an instance of that class.
Binder::Value Binder::call_result(const Value& called, int depth) const {
  // A called module is first replaced by its CommonJS value, so require("x")() can reach what
  // module.exports holds.
  const Value v = called_module(called, depth + 1);
  if (depth > kMaxDepth || v.kind != Value::Kind::kDefinition) return Value::none();
  const Scope& s = facts(v.file).scopes[v.scope];
  Value out;
  if (s.kind == ScopeKind::kClass) {
    out = v;
  } else if (s.kind == ScopeKind::kFunction && !s.returns.empty()) {
    out = evaluate_chain(v.file, s.parent, s.returns, depth + 1);
    if (out.kind != Value::Kind::kDefinition ||
        facts(out.file).scopes[out.scope].kind != ScopeKind::kClass) {
      return Value::none();
    }
  } else {
    return Value::none();
  }
  out.kind = Value::Kind::kInstance;
  out.typed = true;
  return out;
}

// Splits the chain at dots and strips trailing "()" pairs, counting calls. For "a.b().c", a is
// looked up, then b is taken as a member of a, then call_result is applied once, then c is taken
// as a member of that. Each stage stops at none.
Binder::Value Binder::evaluate_chain(uint32_t file, uint32_t scope, std::string_view chain,
                                     int depth) const {
  if (depth > kMaxDepth) return Value::none();
  Value v;
  bool first = true;
  while (true) {
    const size_t dot = chain.find('.');
    std::string_view part = chain.substr(0, dot);
    size_t calls = 0;
    while (part.ends_with("()")) {
      part.remove_suffix(2);
      ++calls;
    }
    if (first) {
      // Only the first part is a scope lookup; every later part is a member of the value before
      // it.
      v = lookup(file, scope, part, depth + 1);
      // CommonJS's own names, where the file does not bind them: `exports`
      // and `module.exports` are the module itself.
      if (v.kind == Value::Kind::kNone && calls == 0 &&
          (part == "exports" || (part == "module" && dot != std::string_view::npos &&
                                 chain.substr(dot + 1).starts_with("exports")))) {
        // The file's own module-scope binding of exports or module takes precedence, so the
        // CommonJS meaning applies only when none exists.
        Range own = bindings(file, kModuleScope, part, false);
        if (own.first == own.second) {
          v = Value::module(file);
          if (part == "module") {
            // "module.exports": the part after "module" is consumed here.
            chain.remove_prefix(dot + 1);
            const size_t next = chain.find('.');
            std::string_view rest = chain.substr(0, next);
            size_t more_calls = 0;
            while (rest.ends_with("()")) {
              rest.remove_suffix(2);
              ++more_calls;
            }
            // "module" followed by anything other than exports, such as module.id, is not
            // followed.
            if (rest != "exports") return Value::none();
            for (; more_calls > 0 && v.kind != Value::Kind::kNone; --more_calls) {
              v = call_result(v, depth + 1);
            }
            // For "module.exports.f", v is this file's module, and the loop continues with f as a
            // member, which reaches export_value.
            if (next == std::string_view::npos || v.kind == Value::Kind::kNone) return v;
            chain.remove_prefix(next + 1);
            first = false;
            continue;
          }
        }
      }
    } else {
      v = member(v, part, depth + 1);
    }
    first = false;
    // Calls are applied only after the part is resolved, matching "b()" meaning "call b".
    for (; calls > 0 && v.kind != Value::Kind::kNone; --calls) v = call_result(v, depth + 1);
    if (dot == std::string_view::npos || v.kind == Value::Kind::kNone) return v;
    chain.remove_prefix(dot + 1);
  }
}

// Dispatches on what v is: a module gives its export; a class gives a static member along extends;
// an object or namespace gives its own property bindings; an instance gives an instance member.
Binder::Value Binder::member(const Value& v, std::string_view name, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  switch (v.kind) {
    case Value::Kind::kNone:
      return Value::none();
    case Value::Kind::kModule:
      return export_value(v.file, name, depth + 1);
    case Value::Kind::kDefinition: {
      const ScopeKind kind = facts(v.file).scopes[v.scope].kind;
      Value m;
      if (kind == ScopeKind::kClass) {
        m = class_member(v.file, v.scope, name, false, false, depth + 1);
      } else if (kind == ScopeKind::kObject || kind == ScopeKind::kNamespace) {
        Range range = bindings(v.file, v.scope, name, false);
        if (range.first != range.second) m = agree(v.file, range, depth + 1);
      }
      // Typedness passes from the receiver to its member.
      m.typed = m.typed || v.typed;
      return m;
    }
    case Value::Kind::kInstance: {
      // A member reached through an instance is always by type.
      Value m = class_member(v.file, v.scope, name, true, false, depth + 1);
      m.typed = true;
      return m;
    }
  }
  return Value::none();
}

// The extends text is evaluated in the class's enclosing scope. Only a class definition of the
// repository counts as a base.
std::optional<std::pair<uint32_t, uint32_t>> Binder::base_class(uint32_t file, uint32_t cls,
                                                                int depth) const {
  const Scope& s = facts(file).scopes[cls];
  if (s.extends.empty()) return std::nullopt;
  Value v = evaluate_chain(file, s.parent, s.extends, depth + 1);
  if (v.kind != Value::Kind::kDefinition ||
      facts(v.file).scopes[v.scope].kind != ScopeKind::kClass) {
    return std::nullopt;
  }
  return std::make_pair(v.file, v.scope);
}

// Climbs extends for at most kMaxDepth classes. The first class that binds the name decides
// through agree. skip_first starts at the base, for super.m().
Binder::Value Binder::class_member(uint32_t file, uint32_t cls, std::string_view name,
                                   bool on_instance, bool skip_first, int depth) const {
  std::pair<uint32_t, uint32_t> at(file, cls);
  for (int steps = 0; steps < kMaxDepth; ++steps) {
    // With skip_first, the first iteration only moves to the base class.
    if (!skip_first || steps > 0) {
      Range range = bindings(at.first, at.second, name, on_instance);
      if (range.first != range.second) return agree(at.first, range, depth + 1);
    }
    std::optional<std::pair<uint32_t, uint32_t>> base = base_class(at.first, at.second, depth);
    // A base the repository does not define may hold the member: unknown.
    if (!base) return Value::none();
    at = *base;
  }
  return Value::none();
}

std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  // Each bind starts with a full step budget. Because the budget is per thread, concurrent binds
  // do not share it.
  t_steps_left = kMaxSteps;
  const Facts& f = facts(file);
  Value v;
  switch (call.kind) {
    case CallKind::kPlain:
      // A plain call's callee chain is evaluated from the call's scope at depth 0.
      v = called_module(evaluate_chain(file, call.scope, call.callee, 0), 0);
      break;
    case CallKind::kNew: {
      v = called_module(evaluate_chain(file, call.scope, call.callee, 0), 0);
      if (v.kind != Value::Kind::kDefinition) return std::nullopt;
      if (facts(v.file).scopes[v.scope].kind == ScopeKind::kClass) {
        // A class's own constructor is an instance binding named "constructor". Only that class's
        // own bindings are checked here, not those of its bases.
        Range own = bindings(v.file, v.scope, "constructor", true);
        if (own.first != own.second) {
          // If the constructor's bindings do not agree on a definition, the class itself stays the
          // target.
          Value c = agree(v.file, own, 1);
          if (c.kind == Value::Kind::kDefinition) {
            c.typed = v.typed;
            v = c;
          }
        }
      }
      break;
    }
    case CallKind::kSuperMember:
    case CallKind::kSuperConstructor: {
      // The class whose method (or field) the call is written in.
      Value self = this_value(file, call.scope);
      // The class must be in the calling file, because class_member and base_class below are given
      // this file's number.
      if (self.kind == Value::Kind::kNone || self.file != file) return std::nullopt;
      const uint32_t cls = self.scope;
      if (call.kind == CallKind::kSuperMember) {
        // Instance methods look among instance members and static methods among static ones,
        // always skipping the class itself.
        v = class_member(file, cls, call.callee, self.kind == Value::Kind::kInstance, true, 0);
        v.typed = true;
        break;
      }
      // super(...): the nearest base with a constructor of its own, else
      // the base class itself.
      std::optional<std::pair<uint32_t, uint32_t>> base = base_class(file, cls, 0);
      // A class with no extends, or one whose base is not defined in the repository, gives no
      // target for super(...).
      if (!base) return std::nullopt;
      v = Value::definition(base->first, base->second);
      // The nearest base along the chain that has a constructor wins; otherwise the base class
      // itself is the target.
      Value c = class_member(base->first, base->second, "constructor", true, false, 0);
      if (c.kind == Value::Kind::kDefinition) v = c;
      break;
    }
  }
  (void)f;
  // A binding cut short may have followed only some of a name's bindings.
  if (v.kind != Value::Kind::kDefinition || t_steps_left == 0) return std::nullopt;
  // The scope must itself be a definition, so a value that only lands on some other scope is not
  // reported as a target.
  if (!facts(v.file).scopes[v.scope].is_definition) return std::nullopt;
  // Confidence is kByType when any step went through a receiver's class, and kByName otherwise.
  return CallTarget{v.file, v.scope, v.typed ? kByType : kByName};
}

}  // namespace vexlin::javascript
