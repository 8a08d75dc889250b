// What one Go file declares, imports and calls, as the product's call
// binding needs it. Nothing here refers to another file: binding.h joins the
// files of a package (a directory and a package name) and follows imports
// through go.mod module paths.
//
// Type texts name a type the way the file's source does, relative to the
// file's package and imports: "T" (a type of the package), "p.T" (type T of
// the package imported as p), or "()F" / "()p.F" (whatever function F
// returns first). Pointers, type arguments and parentheses are stripped;
// any other type (a slice, a map, a function type) is no type text at all.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::go {

inline constexpr uint32_t kNoDecl = UINT32_MAX;

enum class DeclKind : uint8_t {
  kFunction = 0,         // func F
  kMethod = 1,           // func (r T) M: receiver is T
  kType = 2,             // a package-level type
  kInterfaceMethod = 3,  // a method an interface type lists: receiver is the interface
  kLocal = 4,            // a type declared inside a function: never bound by name
  kValue = 5,            // a package-level variable or constant (no definition node)
};

struct Decl {
  DeclKind kind = DeclKind::kFunction;
  std::string name;
  std::string receiver;
  std::string qualified_name;
  // Functions and methods: the type text of the first result (may be empty).
  std::string result;
  bool operator==(const Decl&) const = default;
};

struct Import {
  std::string name;  // the alias as written ("", ".", "_" or a name)
  std::string path;
  bool operator==(const Import&) const = default;
};

// A call F(...) (operand empty) or X.F(...). A call whose name or operand a
// local of the calling function hides, and whose type is not known, is not
// recorded at all.
struct Call {
  uint32_t caller = kNoDecl;  // the calling function or method; none for the file
  uint32_t line = 0;          // 1-based line of the called name
  std::string operand;
  std::string name;
  // The operand is a local (a parameter, the receiver, a variable) of this
  // declared type text; empty when the operand is no local.
  std::string operand_type;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::string package;
  std::vector<Import> imports;
  std::vector<Decl> decls;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::go
