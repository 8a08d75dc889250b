// The Rust pass: reads a Rust file's definitions (for the graph) and its
// facts (facts.h, for call binding) from its syntax tree, in one pre-order
// walk with a cursor (a deeply nested file costs heap, never stack).
//
// Definitions and their qualified names ("{project}::{rel_path}::" then the
// names from the outside in, joined by "::" as Rust writes paths):
//   fn f                          f                 Function
//   mod m { fn f }                m::f              Function
//   impl T { fn m } (and `impl Trait for T`, `impl<X> T<X>`, `impl &T`)
//                                 T::m              Method
//   trait Tr { fn m; fn d {} }    Tr, Tr::m, Tr::d  Interface, Method
//   struct / union, enum          S / U, E          Struct, Enum
//   type A = ...                  A                 Class
//   an item inside a fn body      f::g, f::S, ...   as above
// The type of an impl is the last segment of its path (references,
// pointers and generic arguments stripped); any other type (a tuple, a
// slice, `dyn Trait`) is its text, whitespace runs made one space.
// Functions without a body outside a trait (extern blocks), modules,
// macros, constants and statics are no definitions. A name that repeats in
// one file (two impls with `fn fmt`, items under different `#[cfg]`) keeps
// a node of its own: the second and later take "@{line}" after the name.
//
// Locals. Inside a function (its parameters and every `let`, closure
// parameter, `for` and `match` pattern of its body) a name counts as local
// wherever it is bound, and its type is known only when every binding of it
// states the same one (a declared type, a struct literal `T { .. }`, or a
// call `f(..)` / `T::new(..)`, whose return type the binder looks up).
// That errs toward no edge.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/rust/facts.h"

namespace vexlin::rust {

// Appends the file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::rust
