// What one Python file declares, imports and calls, as the product's call
// binding needs it: the file's scopes (module, classes, functions), the names
// each scope binds and how, and every call with the scope it is evaluated in
// and its line. Nothing here refers to another file; binding.h joins the
// files through their imports and class hierarchies.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::python {

inline constexpr uint32_t kNoScope = UINT32_MAX;

enum class ScopeKind : uint8_t { kModule = 0, kClass = 1, kFunction = 2 };

struct Scope {
  ScopeKind kind = ScopeKind::kModule;
  uint32_t parent = kNoScope;  // the enclosing scope; none for the module
  // The definition's qualified name as extraction gives it (empty for the
  // module: its calls come from the file node).
  std::string qualified_name;
  // Functions: decorated @staticmethod (no self) or @classmethod (cls).
  bool is_static = false;
  bool is_classmethod = false;
  // Classes: the base expressions as dotted names ("Base", "mod.Base"); a
  // base of any other shape is left out.
  std::vector<std::string> bases;
  // Functions: the return annotation when it names a class ("C", "m.C").
  std::string returns;
  // Functions: what the first return (or yield) of their own gives, as a
  // callee is written ("app", "Flask()"), and whether pytest injects it
  // (@pytest.fixture) into parameters of its name.
  std::string returned;
  bool is_fixture = false;
  // Functions: `async def`, whose call gives a coroutine; awaited, what its
  // return annotation says.
  bool is_async = false;
  // Functions: a yield of their own makes them generators (what returned
  // says is then what they yield first, not what a call gives).
  bool yields = false;
  bool operator==(const Scope&) const = default;
};

enum class BindingKind : uint8_t {
  kDefinition = 0,  // def or class: target_scope is its scope
  kModule = 1,      // import a.b (binds "a" to module "a"), import a.b as c
  kMember = 2,      // from m import x [as y]; text = m, member = x
  kStar = 3,        // from m import *  (name empty)
  kInstanceOf = 4,  // x = C(...) or x: C — an instance of what text names
  kAlias = 5,       // x = f, x = a.b — whatever text names
  kParameter = 6,   // a parameter; text = its annotation (may be empty)
  kUnknown = 7,     // bound to something that cannot be followed
  kAwaited = 8,     // x = await f(...) — what the coroutine function text names gives
};

// The text of a parameter whose annotation names no class plainly
// (`Optional[C]`, `list[str]`), and of an unknown binding whose value is a
// builtin object (a literal, a display, a comprehension): its type is said,
// just not followed. Possible calls (binding.h) are only for receivers
// nothing says anything of.
inline constexpr std::string_view kOpaque = "?";

struct Binding {
  uint32_t scope = 0;  // the scope the name is bound in
  std::string name;
  BindingKind kind = BindingKind::kUnknown;
  std::string text;                  // module or dotted expression, per kind
  std::string member;                // kMember
  uint32_t level = 0;                // kMember, kStar, kModule: leading dots of a relative import
  uint32_t target_scope = kNoScope;  // kDefinition
  uint32_t position = 0;             // kParameter: 0 for the first
  // Where text is evaluated (the function of "self.x = C()" for an
  // attribute of its class).
  uint32_t eval_scope = 0;
  // An attribute set on instances ("self.x = ..." in a method), bound in
  // the class scope but invisible to plain names in the class body.
  bool instance_attribute = false;
  bool operator==(const Binding&) const = default;
};

struct Call {
  uint32_t scope = 0;  // where the call is evaluated
  uint32_t line = 0;   // 1-based line of the called name
  // Dotted, a part ending in "()" being called on the way: "f", "a.b.f",
  // "self.m", "make().run"; for super() calls the method name alone.
  std::string callee;
  bool via_super = false;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Scope> scopes;  // scope 0 is the module
  std::vector<Binding> bindings;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::python
