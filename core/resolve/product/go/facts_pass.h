// The Go pass: reads a Go file's definitions (for the graph) and its facts
// (facts.h, for call binding) from its syntax tree, in one pre-order walk
// with a cursor (a deeply nested file costs heap, never stack).
//
// Definitions and their qualified names, in the shape of every language's
// ("{project}::{rel_path}::" then the names from the outside in):
//   func F                     F                 Function
//   func (r *T[K]) M           T.M               Method (the receiver's type)
//   type T struct / interface  T                 Struct / Interface
//   type T other, type T = U   T                 Class
//   a method an interface lists  I.M             Method
//   a type inside a function   F.T, T.M.U        by its type, as above
// A name that repeats in one file (several `func init()`, two local types
// of one name) keeps a node of its own: the second and later take
// "@{line}" after the name.
//
// Locals. Inside a function (its parameters, receiver, results and every
// variable, constant or type declared in its body or in a function literal
// within it) a name counts as local wherever it is declared, and its type
// is known only when every declaration of it states the same one. That
// errs toward no edge: a local that hides a package's name, or a receiver
// whose type is unknown, makes its calls unbound rather than wrong.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/go/facts.h"

namespace vexlin::go {

// Appends the file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::go
