// What one Rust file declares, imports and calls, as the product's call
// binding needs it. Nothing here refers to another file: binding.h builds
// the module tree (`mod x;` from each crate root) and follows `use` paths.
//
// Paths are kept as their segments ("crate", "self", "super" and "Self"
// included; a path that starts at the root, `::a::b`, starts with "::").
// A type text is a path written with "::" between segments, generic
// arguments, references and pointers stripped ("Self" already replaced by
// the implementing type where the pass knows it); "()" then a path names
// whatever the function at that path returns.
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::rust {

inline constexpr uint32_t kNone = UINT32_MAX;

// A module of the file: index 0 is the file itself; the others are `mod x`
// items, inline (`mod x { ... }`) or declared (`mod x;`, whose items are in
// another file).
struct Module {
  uint32_t parent = kNone;
  std::string name;
  bool declared = false;  // `mod x;`
  bool operator==(const Module&) const = default;
};

enum class ItemKind : uint8_t {
  kFunction = 0,     // fn in a module or a function body
  kMethod = 1,       // fn in an impl: owner is the impl's type text
  kType = 2,         // struct, enum, union, type alias
  kTrait = 3,        // trait
  kTraitMethod = 4,  // fn a trait lists: owner is the trait's name
};

struct Item {
  ItemKind kind = ItemKind::kFunction;
  uint32_t module = 0;     // the module it is declared in
  uint32_t in_fn = kNone;  // the function whose body declares it (reached by no path)
  std::string name;
  std::string owner;
  std::string result;  // functions and methods: the return type text
  std::string qualified_name;
  bool operator==(const Item&) const = default;
};

// One name a `use` brings in: path, the name it takes (alias, or the last
// segment), or every public name of path (glob).
struct Use {
  uint32_t module = 0;
  uint32_t in_fn = kNone;  // a `use` inside a function body counts there only
  std::vector<std::string> path;
  std::string alias;
  bool glob = false;
  bool operator==(const Use&) const = default;
};

// A call: a path call `a::b::f(...)` (path), or a method call `x.m(...)`
// (method, with the receiver's type text when the pass knows it).
struct Call {
  uint32_t caller = kNone;  // the calling function or method (an item); none at module level
  uint32_t module = 0;
  uint32_t line = 0;
  std::vector<std::string> path;
  std::string method;
  std::string receiver_type;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Module> modules;  // at least the file's own
  std::vector<Item> items;
  std::vector<Use> uses;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::rust
