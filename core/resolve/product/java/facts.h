// What one Java file declares, imports and calls, as the product's call
// binding needs it. Nothing here refers to another file: binding.h joins
// the files through their package declarations and imports.
//
// Type texts are written as in the source without spaces and without type
// arguments or array brackets' contents: "Foo", "Map.Entry", "a.b.C";
// a primitive, an array or a `var` is no type text at all (empty).
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::java {

inline constexpr uint32_t kNone = UINT32_MAX;

struct Import {
  std::string path;  // "a.b.C", "a.b" of "a.b.*", "a.b.C.m" of a static import
  bool is_static = false;
  bool on_demand = false;
  bool operator==(const Import&) const = default;
};

// A class, interface, enum, record or annotation type; an anonymous class
// too (its super_type is the type it is created from).
struct Type {
  uint32_t outer = kNone;  // the type it is declared in (a local class: none)
  std::string name;        // "" for an anonymous class
  std::string qualified_name;
  std::string super_type;               // "" : none written (Object or Enum)
  std::vector<std::string> interfaces;  // implemented or extended
  std::vector<std::string> type_parameters;
  bool local = false;  // declared inside a method or anonymous: not visible by name outside
  bool operator==(const Type&) const = default;
};

struct Method {
  uint32_t type = 0;
  std::string name;  // a constructor's is its class's name
  std::string qualified_name;
  bool constructor = false;
  bool varargs = false;
  uint32_t arity = 0;      // parameters, the varargs one included
  std::string parameters;  // "int,List<String>" as written
  std::vector<std::string> type_parameters;
  bool operator==(const Method&) const = default;
};

// A field, a parameter or a local variable of a method, with its declared
// type text ("" when unknown, or when the name is declared with different
// types in one method).
struct Variable {
  uint32_t owner = 0;  // a field: its type; a parameter or local: its method
  bool field = false;
  std::string name;
  std::string type;
  bool operator==(const Variable&) const = default;
};

enum class CallKind : uint8_t {
  kPlain = 0,      // m()
  kThis = 1,       // this.m()
  kSuper = 2,      // super.m()
  kOperand = 3,    // x.m(), a.b.C.m(), this.f.m(): operand as written ("this.f")
  kNew = 4,        // new T()
  kThisCall = 5,   // this(...)
  kSuperCall = 6,  // super(...)
};

struct Call {
  uint32_t type = kNone;    // the innermost type around the call
  uint32_t method = kNone;  // the calling method or constructor; none: an initializer
  uint32_t line = 0;
  uint32_t arguments = 0;
  CallKind kind = CallKind::kPlain;
  std::string operand;  // kOperand: the receiver; kNew: the created type text
  std::string name;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::string package;
  std::vector<Import> imports;
  std::vector<Type> types;
  std::vector<Method> methods;
  std::vector<Variable> variables;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::java
