// What one PHP file declares and calls, as the product's call binding needs
// it. Class and function names are resolved within the file already (its
// namespace and `use` imports, as PHP resolves them at compile time), to
// fully qualified names without the leading backslash ("App\Http\Kernel");
// binding.h joins the files by those names.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::php {

inline constexpr uint32_t kNone = UINT32_MAX;

enum class TypeKind : uint8_t { kClass = 0, kInterface = 1, kTrait = 2, kEnum = 3 };

struct Type {
  TypeKind kind = TypeKind::kClass;
  std::string fqn;  // empty for an anonymous class
  std::string qualified_name;
  std::string parent;  // fqn of the class it extends, or empty
  // Fqns of the types whose methods it has before its parent's: the traits
  // a class uses (an interface: the interfaces it extends).
  std::vector<std::string> traits;
  std::vector<std::string> interfaces;  // fqns a class implements
  bool operator==(const Type&) const = default;
};

// A function (type kNone; fqn its namespaced name) or a method of types[type].
struct Function {
  std::string name;
  std::string fqn;
  std::string qualified_name;
  uint32_t type = kNone;
  bool operator==(const Function&) const = default;
};

enum class CallKind : uint8_t {
  kFunction = 0,  // f(): target the fqn, fallback the global name (unqualified calls)
  kNew = 1,       // new C: target C
  kStatic = 2,    // C::m(): target C
  kSelf = 3,      // self::m(), and new self
  kLate = 4,      // static::m(), and new static
  kParent = 5,    // parent::m(), and new parent
  kThis = 6,      // $this->m()
  kTyped = 7,     // $x->m(), $x a parameter of declared type target
};

struct Call {
  uint32_t caller = kNone;  // functions[caller]; none at file scope
  uint32_t line = 0;
  CallKind kind = CallKind::kFunction;
  std::string name;  // the method's or function's name as written
  std::string target;
  std::string fallback;
  uint32_t type = kNone;  // the enclosing type (self, static, parent, $this)
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Type> types;
  std::vector<Function> functions;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::php
