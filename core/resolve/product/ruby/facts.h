// What one Ruby file defines and calls, as the product's call binding needs
// it. Nothing here refers to another file: binding.h joins classes and
// modules by their full constant names (Ruby's classes are open: one class
// may be written in many files).
//
// A nesting is the lexical scopes around a place, innermost first, as full
// constant names: Ruby's Module.nesting (`module A; class B` gives
// ["A::B", "A"]; `class A::B` gives ["A::B"] only).
//
// The facts travel inside the file's extraction as bytes (encode_facts), so
// an update that keeps a file's extraction keeps its facts too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin::ruby {

inline constexpr uint32_t kNone = UINT32_MAX;

enum class ItemKind : uint8_t {
  kModule = 0,
  kClass = 1,
  kInstanceMethod = 2,   // owner#name
  kSingletonMethod = 3,  // owner.name (`def self.x`, `class << self`)
  kFunction = 4,         // a `def` outside any class or module
};

struct Item {
  ItemKind kind = ItemKind::kFunction;
  std::string name;        // methods: the method's name; modules and classes: the full name
  std::string owner;       // methods: the full name of the class or module ("" at the top)
  std::string superclass;  // classes: the superclass as written ("" when none or not a constant)
  std::vector<std::string> nesting;  // classes: where the superclass is looked up
  bool mixes = false;  // classes and modules: the body includes, extends or prepends something
  std::string qualified_name;
  bool operator==(const Item&) const = default;
};

// A call `Const.m`, `Const::Name.m`, `self.m` or `m(...)`.
struct Call {
  uint32_t caller = kNone;  // the calling method (an item); none outside methods
  uint32_t line = 0;
  std::string receiver;  // a constant path as written, "self", or "" (none)
  std::string name;
  bool singleton = false;  // made where `self` is the class itself
  std::string self_class;  // the full name of the class `self` belongs to ("" at the top)
  std::vector<std::string> nesting;
  bool operator==(const Call&) const = default;
};

struct Facts {
  std::vector<Item> items;
  std::vector<Call> calls;
  bool operator==(const Facts&) const = default;
};

std::string encode_facts(const Facts& facts);
Result<Facts> decode_facts(std::string_view bytes);

}  // namespace vexlin::ruby
