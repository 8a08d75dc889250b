// The Ruby pass: reads a Ruby file's definitions (for the graph) and its
// facts (facts.h, for call binding) from its syntax tree, in one pre-order
// walk with a cursor (a deeply nested file costs heap, never stack).
//
// Definitions and their qualified names ("{project}::{rel_path}::" then the
// name Ruby's documentation gives it):
//   module A / class B inside it    A, A::B           Class (both)
//   class A::B (compact), ::C       A::B, C
//   def m in a class or module      A::B#m            Method
//   def self.m, def in class << self   A::B.m         Method
//   def m outside any class         m                 Function
// A `def` inside a method or a block belongs to the class around it, as an
// instance method. Definitions on other objects (`def obj.m`,
// `class << obj`, `def self.m` at the top) and anything `define_method`,
// `attr_*` or `Struct.new` make are none. A name that repeats in one file
// (a class reopened, a method defined twice) keeps a node of its own: the
// second and later take "@{line}" after the name.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/ruby/facts.h"

namespace vexlin::ruby {

// Appends the file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::ruby
