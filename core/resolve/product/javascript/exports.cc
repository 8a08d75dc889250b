// What a module gives the files that import it, ES modules and CommonJS
// alike: the names of its exports scope (`export function f`, `export {a as
// b}`, `export default ...`, `exports.f = ...`, `module.exports.f = ...`),
// re-exports (`export {x} from`, `export * from`, `export * as ns from`), and
// the module's CommonJS value (`module.exports = v`), which is what
// `require` gives and, as bundlers and TypeScript's interop give it, what a
// default import of a module without a default export gives. A module
// required stays the module (Value::kModule) until it is called: its
// members are its exports' names first (`module.exports = f` beside
// `module.exports.g = ...`), then the members of its value.
#include <string>

#include "core/resolve/product/javascript/binding.h"
#include "core/resolve/product/javascript/binding_steps.h"
#include "core/resolve/product/javascript/binding_value.h"

namespace vexlin::javascript {

Binder::Value Binder::imported(uint32_t importer, const Binding& b, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  const std::string_view member = b.member;
  std::optional<uint32_t> target = module_of(importer, b);
  if (!target) return Value::none();  // a package, a builtin module, or no file here
  if (member == "*") return Value::module(*target);
  return export_value(*target, member, depth + 1);
}

Binder::Value Binder::export_value(uint32_t file, std::string_view name, int depth) const {
  if (depth > kMaxDepth || out_of_steps()) return Value::none();
  Range range = bindings(file, kExportsScope, name, false);
  if (range.first != range.second) return agree(file, range, depth + 1);
  Range value = bindings(file, kExportsScope, kModuleValue, false);
  if (value.first != value.second) {
    // module.exports = v: its members are the module's names, and v itself
    // its default.
    Value v = agree(file, value, depth + 1);
    if (name == "default") return v;
    return member(v, name, depth + 1);
  }
  if (name == "default") return Value::none();  // export * never passes a default on
  // export * from: the first module that has the name (a name two of them
  // export is ambiguous to the language; the first is taken only when the
  // others have nothing of that name).
  Value found;
  Range stars = bindings(file, kExportsScope, "", false);
  for (const uint32_t* it = stars.first; it != stars.second; ++it) {
    const Binding& b = facts(file).bindings[*it];
    if (b.kind != BindingKind::kStar) continue;
    std::optional<uint32_t> target = module_of(file, b);
    if (!target) continue;
    Value v = export_value(*target, name, depth + 1);
    if (v.kind == Value::Kind::kNone) continue;
    if (found.kind != Value::Kind::kNone) {
      if (found.file != v.file || found.scope != v.scope || found.kind != v.kind) {
        return Value::none();
      }
      continue;
    }
    found = v;
  }
  return found;
}

Binder::Value Binder::called_module(const Value& v, int depth) const {
  if (v.kind != Value::Kind::kModule || depth > kMaxDepth) return v;
  Range value = bindings(v.file, kExportsScope, kModuleValue, false);
  if (value.first == value.second) return Value::none();
  Value out = agree(v.file, value, depth + 1);
  out.typed = out.typed || v.typed;
  return out;
}

}  // namespace vexlin::javascript
