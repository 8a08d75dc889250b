// What one JavaScript or TypeScript file declares, imports, exports and
// calls, as the product's call binding needs it. Nothing here refers to
// another file: binding.h joins the files through their imports and exports
// (exports.cc) and their classes' `extends`.
//
// JavaScript and TypeScript (.js .jsx .mjs .cjs .ts .tsx) are one family
// here: a TypeScript file that imports a JavaScript file binds to it.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::javascript {

inline constexpr uint32_t kNoScope = UINT32_MAX;
// Scope 0 is the module, scope 1 what the module exports.
inline constexpr uint32_t kModuleScope = 0;
inline constexpr uint32_t kExportsScope = 1;
// The name the exports scope binds for the CommonJS value of the module
// (`module.exports = v`, TypeScript's `export = v`): no identifier can be it.
inline constexpr std::string_view kModuleValue = "=";

enum class ScopeKind : uint8_t {
  kModule = 0,
  kExports = 1,    // the names the module exports ("default" included)
  kClass = 2,      // members: bindings on_instance (prototype, fields) or static
  kFunction = 3,   // any function, named or not
  kObject = 4,     // an object literal: its properties
  kNamespace = 5,  // a TypeScript namespace: lexical, and its members by name
};

struct Scope {
  ScopeKind kind = ScopeKind::kModule;
  uint32_t parent = kNoScope;
  // The graph node the scope's calls start from: its own qualified name for
  // a definition, else the enclosing definition's (empty: the file node).
  std::string qualified_name;
  bool is_definition = false;  // a node of the graph a call may bind to
  bool is_arrow = false;       // `this` is the enclosing function's
  bool is_static = false;      // a static method: `this` is the class
  // Classes: the `extends` expression as a chain ("Base", "mod.Base").
  std::string extends;
  // Functions: the class the return annotation names ("C", "ns.C").
  std::string returns;
  bool operator==(const Scope&) const = default;
};

enum class BindingKind : uint8_t {
  kDefinition = 0,  // function, class, object literal, namespace: target_scope
  kImport = 1,      // text = module specifier; member = name, "default" or "*"
  kRequire = 2,     // require(text): the module's CommonJS value
  kInstanceOf = 3,  // annotated with the class text names (`x: C`)
  kAlias = 4,       // text = a chain ("a.b", "C()" for new C(), "f().g")
  kStar = 5,        // export * from text (name empty)
  kUnknown = 6,     // bound to something that cannot be followed
};

struct Binding {
  uint32_t scope = 0;
  std::string name;
  BindingKind kind = BindingKind::kUnknown;
  std::string text;
  std::string member;
  uint32_t target_scope = kNoScope;
  uint32_t eval_scope = 0;  // where text is evaluated
  // Class members reached through an instance (methods, fields,
  // `this.x = ...`), as against static ones reached through the class.
  bool on_instance = false;
  bool operator==(const Binding&) const = default;
};

enum class CallKind : uint8_t {
  kPlain = 0,             // f(), a.b.f()
  kNew = 1,               // new C(): its constructor, or the class
  kSuperMember = 2,       // super.m(): callee is m
  kSuperConstructor = 3,  // super(...)
};

struct Call {
  uint32_t scope = 0;
  uint32_t line = 0;  // 1-based line of the called name
  // A chain as BindingKind::kAlias's text.
  std::string callee;
  CallKind kind = CallKind::kPlain;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Scope> scopes;  // module, exports, then the rest
  std::vector<Binding> bindings;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::javascript
