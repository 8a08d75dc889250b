// The C pass: reads a C file's definitions (for the graph) and its facts
// (facts.h, for call binding) from its syntax tree, in one pre-order walk
// with a cursor (a deeply nested file costs heap, never stack).
//
// Definitions and their qualified names, in the shape of every language's
// ("{project}::{rel_path}::" then the name), so a file's static functions
// are named per file like all its others:
//   a function definition (not a prototype)        f      Function
//   struct/union/enum with a tag and a body        tag    Struct / Enum
//   typedef of a body without a tag                name   Struct / Enum
//   typedef naming its own tag (typedef struct T T)       no node (T is the struct)
//   any other typedef                               name   Class
//   a type declared inside a function f             f.name
// Tags nested in a struct are named flat, as C scopes them. A name that
// repeats in one file (alternatives under #if) keeps a node of its own: the
// second and later take "@{line}" after the name. Both branches of an #if
// are read, since which one a build takes is unknown.
//
// Locals: inside a function, every parameter and variable declared anywhere
// in it hides a function of that name for the whole function (errs toward
// no edge).
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/c/facts.h"

namespace vexlin::c {

// Appends the file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::c
