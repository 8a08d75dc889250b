// The walk that reads a Python file's facts (facts.h) from its syntax tree.
//
// One pre-order walk with an explicit stack (a deeply nested file costs
// heap, never stack). Scopes follow Python's: the module, each class body and
// each function body; lambdas and comprehensions belong to the scope around
// them, except a lambda bound to a name (`f = lambda x: ...`), which is a
// function of that name: its own scope, and a definition the walk adds to
// the file's (extraction finds no name for it). A scope's qualified names are built exactly as
// extraction builds the definitions' (project, path, the enclosing definitions' names joined by
// "."), so a call's scope names the node the call starts from.
//
// What binds a name: def and class; import and from-import; an assignment
// (typed when its right side is a call or a dotted name, or by its
// annotation); a parameter (typed by its annotation); any other target (for,
// with, except, unpacking, :=) binds it to something unknown, which still
// hides the same name of an outer scope. `global x` sends x's bindings of a
// function to the module. Decorators are calls evaluated where the decorated
// definition stands: `@dec` calls dec, `@app.get("/")` calls app.get.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/python/facts.h"

namespace vexlin::python {

// Appends the named lambdas' definitions to definitions.
Facts read_facts(TSNode root, std::string_view source, std::string_view rel_path,
                 std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::python
