#include "core/resolve/product/python/binding.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>

namespace vexlin::python {
namespace {

// Chains of aliases, imports and base classes are followed this deep; a
// cycle (a module importing itself, a class its own base) ends here too.
constexpr int kMaxDepth = 24;
// A method resolution order longer than this is cut (a lattice of mixins
// could otherwise be walked along every path).
constexpr size_t kMaxLinearization = 256;
// The steps one call's binding may take. Names bound many times over, star
// imports of star imports and deep hierarchies multiply: without a bound a
// single call of the standard library can take minutes. A call that runs
// out binds to nothing.
constexpr uint32_t kMaxSteps = 4096;
// Steps left for the call being bound on this thread (bind() sets it).
thread_local uint32_t t_steps_left = 0;

bool out_of_steps() {
  if (t_steps_left == 0) return true;
  --t_steps_left;
  return false;
}

}  // namespace

struct Binder::Value {
  enum class Kind : uint8_t { kNone, kModule, kDefinition, kInstance };
  Kind kind = Kind::kNone;
  uint32_t file = 0;
  uint32_t scope = 0;
  std::string module;
  uint32_t importer = 0;
  bool typed = false;

  static Value none() { return Value{}; }
  static Value definition(uint32_t file, uint32_t scope, bool typed = false) {
    Value v;
    v.kind = Kind::kDefinition;
    v.file = file;
    v.scope = scope;
    v.typed = typed;
    return v;
  }
};

Binder::Binder(std::vector<Facts> files, ModulePaths paths) : paths_(std::move(paths)) {
  files_.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    FileIndex& f = files_[i];
    f.facts = std::move(files[i]);
    f.order.resize(f.facts.bindings.size());
    for (uint32_t k = 0; k < f.order.size(); ++k) f.order[k] = k;
    const std::vector<Binding>& b = f.facts.bindings;
    std::stable_sort(f.order.begin(), f.order.end(), [&](uint32_t x, uint32_t y) {
      return std::tie(b[x].scope, b[x].instance_attribute, b[x].name) <
             std::tie(b[y].scope, b[y].instance_attribute, b[y].name);
    });
    const std::vector<Scope>& scopes = f.facts.scopes;
    for (const Binding& d : b) {
      if (d.kind == BindingKind::kDefinition && !d.instance_attribute &&
          scopes[d.scope].kind == ScopeKind::kClass && d.target_scope < scopes.size() &&
          scopes[d.target_scope].kind == ScopeKind::kFunction) {
        f.methods.emplace_back(d.name, d.scope, d.target_scope);
      }
    }
    std::sort(f.methods.begin(), f.methods.end());
    f.returns_self.assign(scopes.size(), false);
    for (const Binding& p : b) {
      if (p.kind != BindingKind::kParameter || p.position != 0 || p.scope >= scopes.size()) {
        continue;
      }
      const Scope& fn = scopes[p.scope];
      if (fn.kind != ScopeKind::kFunction || fn.is_static || fn.is_classmethod ||
          fn.parent == kNoScope || scopes[fn.parent].kind != ScopeKind::kClass) {
        continue;
      }
      const std::string& r = fn.returns;
      f.returns_self[p.scope] = r == "Self" || r == "typing.Self" ||
                                r == "typing_extensions.Self" || (!r.empty() && r == p.text) ||
                                (r.empty() && !fn.yields && fn.returned == p.name);
    }
  }
  // What each file imports from the repository (any scope, any form).
  for (uint32_t i = 0; i < files_.size(); ++i) {
    std::vector<uint32_t> seen;
    for (const Binding& d : files_[i].facts.bindings) {
      if (d.kind != BindingKind::kModule && d.kind != BindingKind::kMember &&
          d.kind != BindingKind::kStar) {
        continue;
      }
      std::optional<std::string> module =
          d.level > 0 ? paths_.absolute(i, d.level, d.text) : std::optional(d.text);
      if (!module) continue;
      if (std::optional<uint32_t> m = paths_.find(*module, i)) seen.push_back(*m);
      if (d.kind == BindingKind::kMember) {  // from pkg import module
        if (std::optional<uint32_t> m = paths_.find(*module + "." + d.member, i)) {
          seen.push_back(*m);
        }
      }
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::erase(seen, i);
    files_[i].visible.push_back(i);
    files_[i].visible.insert(files_[i].visible.end(), seen.begin(), seen.end());
  }
}

std::pair<const uint32_t*, const uint32_t*> Binder::bindings(uint32_t file, uint32_t scope,
                                                             std::string_view name,
                                                             bool instance_attribute) const {
  const FileIndex& f = files_[file];
  const std::vector<Binding>& b = f.facts.bindings;
  auto key_less = [&](uint32_t x, std::string_view n) {
    return std::tuple<uint32_t, bool, std::string_view>(b[x].scope, b[x].instance_attribute,
                                                        b[x].name) <
           std::tuple<uint32_t, bool, std::string_view>(scope, instance_attribute, n);
  };
  auto less_key = [&](std::string_view n, uint32_t x) {
    return std::tuple<uint32_t, bool, std::string_view>(scope, instance_attribute, n) <
           std::tuple<uint32_t, bool, std::string_view>(b[x].scope, b[x].instance_attribute,
                                                        b[x].name);
  };
  const uint32_t* first = f.order.data();
  const uint32_t* last = first + f.order.size();
  const uint32_t* lo = std::lower_bound(first, last, name, key_less);
  const uint32_t* hi = std::upper_bound(lo, last, name, less_key);
  return {lo, hi};
}

Binder::Value Binder::agree(uint32_t file, std::pair<const uint32_t*, const uint32_t*> range,
                            int depth) const {
  const std::vector<Binding>& b = files_[file].facts.bindings;
  Value first = evaluate(file, b[*range.first], depth + 1);
  for (const uint32_t* it = range.first + 1; it != range.second; ++it) {
    Value other = evaluate(file, b[*it], depth + 1);
    if (other.kind != first.kind) return Value::none();
    switch (first.kind) {
      case Value::Kind::kNone:
        break;
      case Value::Kind::kModule:
        if (other.module != first.module) return Value::none();
        break;
      case Value::Kind::kDefinition:
      case Value::Kind::kInstance:
        // Two branches defining one name (if/else) make one node.
        if (other.file != first.file || facts(other.file).scopes[other.scope].qualified_name !=
                                            facts(first.file).scopes[first.scope].qualified_name) {
          return Value::none();
        }
        break;
    }
  }
  return first;
}

Binder::Value Binder::lookup(uint32_t file, uint32_t scope, std::string_view name,
                             int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  const Facts& f = facts(file);
  bool first = true;
  for (uint32_t s = scope; s != kNoScope; s = f.scopes[s].parent, first = false) {
    // A class body's names are seen by its own statements, not by its methods.
    if (!first && f.scopes[s].kind == ScopeKind::kClass) continue;
    auto range = bindings(file, s, name, false);
    if (range.first != range.second) return agree(file, range, depth);
    if (s == 0) {
      // from m import *: whatever m binds under that name.
      auto stars = bindings(file, 0, "", false);
      for (const uint32_t* it = stars.first; it != stars.second; ++it) {
        const Binding& b = f.bindings[*it];
        if (b.kind != BindingKind::kStar) continue;
        std::optional<std::string> module =
            b.level > 0 ? paths_.absolute(file, b.level, b.text) : std::optional(b.text);
        if (!module) continue;
        Value v = module_member(*module, file, name, depth + 1);
        if (v.kind != Value::Kind::kNone) return v;
      }
    }
  }
  return Value::none();  // a builtin, or nothing this repository defines
}

Binder::Value Binder::evaluate(uint32_t file, const Binding& b, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  const Facts& f = facts(file);
  switch (b.kind) {
    case BindingKind::kDefinition:
      return Value::definition(file, b.target_scope);
    case BindingKind::kModule:
      return module_value(b.text, file);
    case BindingKind::kMember: {
      std::optional<std::string> module =
          b.level > 0 ? paths_.absolute(file, b.level, b.text) : std::optional(b.text);
      if (!module) return Value::none();
      return module_member(*module, file, b.member, depth + 1);
    }
    case BindingKind::kInstanceOf:
      // As a call of what text names, so that a method giving back its
      // receiver keeps the receiver's own class.
      return evaluate_dotted(file, b.eval_scope, b.text + "()", depth + 1);
    case BindingKind::kAlias:
      return evaluate_dotted(file, b.eval_scope, b.text, depth + 1);
    case BindingKind::kAwaited: {
      // Only a coroutine function's result is what its annotation says once
      // awaited; anything else awaitable gives what its __await__ does.
      Value fn = evaluate_dotted(file, b.eval_scope, b.text, depth + 1);
      if (fn.kind != Value::Kind::kDefinition || !facts(fn.file).scopes[fn.scope].is_async) {
        return Value::none();
      }
      return evaluate_dotted(file, b.eval_scope, b.text + "()", depth + 1);
    }
    case BindingKind::kParameter: {
      const Scope& fn = f.scopes[b.scope];
      if (b.position == 0 && fn.kind == ScopeKind::kFunction && !fn.is_static &&
          fn.parent != kNoScope && f.scopes[fn.parent].kind == ScopeKind::kClass) {
        Value v = Value::definition(file, fn.parent, /*typed=*/true);
        if (!fn.is_classmethod) v.kind = Value::Kind::kInstance;
        return v;
      }
      if (b.text.empty()) return fixture_value(file, b, depth + 1);
      Value v = evaluate_dotted(file, b.eval_scope, b.text, depth + 1);
      if (v.kind != Value::Kind::kDefinition ||
          facts(v.file).scopes[v.scope].kind != ScopeKind::kClass) {
        return Value::none();
      }
      v.kind = Value::Kind::kInstance;
      v.typed = true;
      return v;
    }
    case BindingKind::kStar:
    case BindingKind::kUnknown:
      return Value::none();
  }
  return Value::none();
}

// A parameter of a test (or of a fixture) that pytest fills with the fixture
// of its name: the same module's, else the nearest conftest.py's. Its value
// is what the fixture returns, when that is an instance of a class.
Binder::Value Binder::fixture_value(uint32_t file, const Binding& b, int depth) const {
  const Scope& fn = facts(file).scopes[b.scope];
  const size_t dot = fn.qualified_name.rfind('.');
  const size_t sep = fn.qualified_name.rfind("::");
  const size_t at = dot == std::string::npos ? sep + 2 : std::max(dot + 1, sep + 2);
  if (sep == std::string::npos ||
      !(fn.is_fixture || std::string_view(fn.qualified_name).substr(at).starts_with("test"))) {
    return Value::none();
  }
  std::vector<uint32_t> places{file};
  for (uint32_t c : paths_.conftests_above(file)) places.push_back(c);
  for (uint32_t place : places) {
    auto range = bindings(place, 0, b.name, false);
    for (const uint32_t* it = range.first; it != range.second; ++it) {
      const Binding& def = facts(place).bindings[*it];
      if (def.kind != BindingKind::kDefinition) continue;
      const Scope& fixture = facts(place).scopes[def.target_scope];
      if (!fixture.is_fixture || fixture.returned.empty()) continue;
      Value v = evaluate_dotted(place, def.target_scope, fixture.returned, depth + 1);
      if (v.kind != Value::Kind::kInstance) return Value::none();
      return v;
    }
  }
  return Value::none();
}

// Calling a class makes an instance; calling a function whose return
// annotation names a class, an instance of that class.
Binder::Value Binder::call_result(const Value& v, int depth) const {
  if (depth > kMaxDepth || v.kind != Value::Kind::kDefinition) return Value::none();
  const Scope& s = facts(v.file).scopes[v.scope];
  Value out;
  if (s.kind == ScopeKind::kClass) {
    out = v;
  } else if (s.kind == ScopeKind::kFunction && !s.returns.empty()) {
    out = evaluate_dotted(v.file, s.parent, s.returns, depth + 1);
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

bool Binder::gives_receiver(const Value& v) const {
  if (v.kind != Value::Kind::kDefinition) return false;
  const std::vector<bool>& r = files_[v.file].returns_self;
  return v.scope < r.size() && r[v.scope];
}

Binder::Value Binder::evaluate_dotted(uint32_t file, uint32_t scope, std::string_view dotted,
                                      int depth) const {
  if (depth > kMaxDepth) return Value::none();
  Value v;
  bool first = true;
  while (true) {
    const size_t dot = dotted.find('.');
    std::string_view part = dotted.substr(0, dot);
    size_t calls = 0;
    while (part.ends_with("()")) {
      part.remove_suffix(2);
      ++calls;
    }
    const Value receiver = v;
    v = first ? lookup(file, scope, part, depth + 1) : member(v, part, depth + 1);
    first = false;
    if (calls > 0 && receiver.kind == Value::Kind::kInstance && gives_receiver(v)) {
      v = receiver;  // the same instance back: its own class, not the method's
      --calls;
    }
    for (; calls > 0 && v.kind != Value::Kind::kNone; --calls) v = call_result(v, depth + 1);
    if (dot == std::string_view::npos || v.kind == Value::Kind::kNone) return v;
    dotted.remove_prefix(dot + 1);
  }
}

Binder::Value Binder::member(const Value& v, std::string_view name, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  switch (v.kind) {
    case Value::Kind::kNone:
      return Value::none();
    case Value::Kind::kModule:
      return module_member(v.module, v.importer, name, depth + 1);
    case Value::Kind::kDefinition: {
      if (facts(v.file).scopes[v.scope].kind != ScopeKind::kClass) return Value::none();
      Value m = class_member(v.file, v.scope, name, false, false, depth + 1);
      m.typed = m.typed || v.typed;
      return m;
    }
    case Value::Kind::kInstance: {
      Value m = class_member(v.file, v.scope, name, true, false, depth + 1);
      m.typed = true;
      return m;
    }
  }
  return Value::none();
}

Binder::Value Binder::module_value(std::string module, uint32_t importer) const {
  if (!paths_.find(module, importer) && !paths_.has_modules_below(module)) return Value::none();
  Value v;
  v.kind = Value::Kind::kModule;
  v.module = std::move(module);
  v.importer = importer;
  return v;
}

Binder::Value Binder::module_member(std::string_view module, uint32_t importer,
                                    std::string_view name, int depth) const {
  if (depth > kMaxDepth) return Value::none();
  if (std::optional<uint32_t> file = paths_.find(module, importer)) {
    auto range = bindings(*file, 0, name, false);
    if (range.first != range.second) return agree(*file, range, depth);
    Value v = lookup(*file, 0, name, depth + 1);  // through its star imports
    if (v.kind != Value::Kind::kNone) return v;
  }
  std::string sub(module);
  sub.push_back('.');
  sub.append(name);
  return module_value(std::move(sub), importer);
}

void Binder::linearize(uint32_t file, uint32_t cls, int depth,
                       std::vector<std::pair<uint32_t, uint32_t>>& out) const {
  if (depth > kMaxDepth || out.size() >= kMaxLinearization || out_of_steps()) return;
  out.emplace_back(file, cls);
  const Scope& s = facts(file).scopes[cls];
  for (const std::string& base : s.bases) {
    Value v = evaluate_dotted(file, s.parent, base, depth + 1);
    if (v.kind == Value::Kind::kDefinition &&
        facts(v.file).scopes[v.scope].kind == ScopeKind::kClass) {
      linearize(v.file, v.scope, depth + 1, out);
    }
  }
}

Binder::Value Binder::class_member(uint32_t file, uint32_t cls, std::string_view name,
                                   bool instance, bool skip_first, int depth) const {
  if (depth > kMaxDepth) return Value::none();
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  linearize(file, cls, depth + 1, walked);
  // Depth first, a class kept at its last place: for the usual hierarchies
  // (a diamond included) the order Python's C3 gives.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (auto it = walked.rbegin(); it != walked.rend(); ++it) {
    if (seen.insert(*it).second) order.push_back(*it);
  }
  std::reverse(order.begin(), order.end());
  for (size_t i = skip_first ? 1 : 0; i < order.size(); ++i) {
    const auto [f, c] = order[i];
    auto range = bindings(f, c, name, false);
    if (range.first == range.second && instance) range = bindings(f, c, name, true);
    if (range.first != range.second) return agree(f, range, depth);
  }
  return Value::none();
}

// Whether name, seen from scope, is a local of a function whose type nothing
// tells: every binding of it in the nearest scope that binds it is an
// unannotated parameter (not self or cls), a for/with/unpacking target, or
// the result of calling (or awaiting) a repository function that says
// nothing of what it returns. A module, an import, a class, a builtin are not.
bool Binder::unknown_receiver(uint32_t file, uint32_t scope, std::string_view name) const {
  const Facts& f = facts(file);
  bool first = true;
  for (uint32_t s = scope; s != kNoScope; s = f.scopes[s].parent, first = false) {
    if (!first && f.scopes[s].kind == ScopeKind::kClass) continue;
    auto range = bindings(file, s, name, false);
    if (range.first == range.second) continue;
    if (f.scopes[s].kind != ScopeKind::kFunction) return false;
    for (const uint32_t* it = range.first; it != range.second; ++it) {
      const Binding& b = f.bindings[*it];
      t_steps_left = kMaxSteps;
      switch (b.kind) {
        case BindingKind::kUnknown:
          if (!b.text.empty()) return false;  // a builtin object
          break;
        case BindingKind::kParameter:
          if (!b.text.empty() || evaluate(file, b, 0).kind != Value::Kind::kNone) return false;
          break;
        case BindingKind::kInstanceOf: {
          const Value callee = evaluate_dotted(file, b.eval_scope, b.text, 0);
          if (callee.kind != Value::Kind::kDefinition ||
              facts(callee.file).scopes[callee.scope].kind != ScopeKind::kFunction ||
              call_result(callee, 0).kind != Value::Kind::kNone) {
            return false;
          }
          break;
        }
        case BindingKind::kAwaited:
          if (evaluate(file, b, 0).kind != Value::Kind::kNone) return false;
          break;
        case BindingKind::kAlias:
          // A with target whose __enter__ says nothing: as unknown as before.
          if (!(b.text.ends_with("__enter__()") || b.text.ends_with("__aenter__()")) ||
              evaluate(file, b, 0).kind != Value::Kind::kNone) {
            return false;
          }
          break;
        default:
          return false;
      }
    }
    return true;
  }
  return false;
}

std::vector<CallTarget> Binder::candidates(uint32_t file, const Call& call) const {
  std::vector<CallTarget> out;
  if (call.via_super) return out;
  const std::string_view callee = call.callee;
  const size_t dot = callee.find('.');
  // x.m(): a plain name and a method; dunders are the language's own.
  if (dot == std::string_view::npos || callee.find('.', dot + 1) != std::string_view::npos) {
    return out;
  }
  const std::string_view receiver = callee.substr(0, dot), method = callee.substr(dot + 1);
  if (method.empty() || method.ends_with("()") || receiver.ends_with("()") ||
      (method.starts_with("__") && method.ends_with("__"))) {
    return out;
  }
  if (!unknown_receiver(file, call.scope, receiver)) return out;
  for (uint32_t v : files_[file].visible) {
    const auto& methods = files_[v].methods;
    auto it =
        std::lower_bound(methods.begin(), methods.end(), method,
                         [](const auto& m, std::string_view n) { return std::get<0>(m) < n; });
    for (; it != methods.end() && std::get<0>(*it) == method; ++it) {
      const std::string& qn = facts(v).scopes[std::get<2>(*it)].qualified_name;
      // A property's getter and setter are one method.
      if (std::any_of(out.begin(), out.end(), [&](const CallTarget& t) {
            return facts(t.file).scopes[t.scope].qualified_name == qn;
          })) {
        continue;
      }
      if (out.size() == kMaxCandidates) return {};
      out.push_back(CallTarget{v, std::get<2>(*it), kCandidate});
    }
  }
  return out;
}

std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  t_steps_left = kMaxSteps;
  const Facts& f = facts(file);
  Value v;
  if (call.via_super) {
    // The method the call is written in, and its class.
    uint32_t s = call.scope;
    while (s != kNoScope &&
           !(f.scopes[s].kind == ScopeKind::kFunction && f.scopes[s].parent != kNoScope &&
             f.scopes[f.scopes[s].parent].kind == ScopeKind::kClass)) {
      s = f.scopes[s].parent;
    }
    if (s == kNoScope) return std::nullopt;
    v = class_member(file, f.scopes[s].parent, call.callee, false, true, 0);
    v.typed = true;
  } else {
    v = evaluate_dotted(file, call.scope, call.callee, 0);
  }
  // A binding cut short may have followed only some of a name's bindings.
  if (v.kind != Value::Kind::kDefinition || t_steps_left == 0) return std::nullopt;
  return CallTarget{v.file, v.scope, v.typed ? kByType : kByName};
}

}  // namespace vexlin::python
