// The Java pass: a Java file's definitions, with the qualified names Java
// users read ("{project}::{rel_path}::" then the names from the outside in),
// in one pre-order walk with a cursor (a deeply nested file costs heap,
// never stack).
//
//   class, record                  A, A.Inner           Class
//   interface, @interface          I                    Interface
//   enum                           E                    Enum
//   method, annotation element     A.m                  Method
//   constructor (compact too)      A.A                  Method
//   enum constant with a body      E.RED                Class
//   anonymous class                A.m.$1, A.$2         Class: numbered in
//                                  source order within the scope around it
//   local class                    A.m.Local            Class
// A qualified name that repeats in a file (overloads) keeps a node of its
// own: the second and later take their parameter types as written, without
// spaces ("A.m(int,List<String>)", "A.f(String...)"), or "@{line}" when that
// repeats too.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/java/facts.h"

namespace vexlin::java {

// The file's definitions, and its facts for binding its calls (facts.h).
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::java
