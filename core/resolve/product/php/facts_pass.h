// The PHP pass: reads a PHP file's definitions (for the graph) and its facts
// (facts.h, for call binding) from its syntax tree, in one pre-order walk
// with a cursor.
//
// Definitions and their qualified names, in the shape of Go's and Java's
// ("{project}::{rel_path}::" then the names from the outside in; the
// namespace is not repeated, the path says where the type is):
//   function f (anywhere: PHP has no nested functions)  f         Function
//   class / trait C                                      C         Class
//   interface I                                          I         Interface
//   enum E                                               E         Enum
//   method m of C                                        C.m       Method
//   the n-th anonymous class in scope S                  S.$n      Class
//     (S the method, function or anonymous class around; "$n" at file scope)
// A name that repeats in one file (a function declared under two `if`s)
// keeps a node of its own: the second and later take "@{line}".
//
// Names in the code are resolved as PHP resolves them at compile time: the
// namespace, `use` imports of classes and of functions, `\` fully qualified.
// A call through a variable is recorded only for `$this` and for a
// parameter with one declared class type that the function never assigns.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/php/facts.h"

namespace vexlin::php {

// Appends the file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::php
