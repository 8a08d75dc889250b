// The walk that reads a JavaScript or TypeScript file's definitions and
// facts (facts.h) from its syntax tree, under the product's rules.
//
// Definitions: what the engine's rules define (function, generator and
// class declarations, named function and class expressions, methods,
// TypeScript signatures, interfaces, enums, namespaces), plus the functions
// and classes bound to a name: `const f = () => {}`, `let`/`var`,
// `exports.f = ...`, `module.exports.f = ...`, the
// members of an object literal (`module.exports = { f() {}, g: () => {} }`),
// class fields holding a function, and default exports (`export default
// function () {}` is named "default", as is an anonymous
// `module.exports = function () {}`). A TypeScript `type X = ...` is an
// Interface, not a Class. Qualified names are the engine's: the enclosing definitions'
// names joined by "." (an object literal adds no name of its own).
//
// Facts: scopes (module, exports, classes, functions, object literals,
// namespaces), what binds each name (declarations, parameters with their
// annotations, imports, require, exports of both module systems,
// destructuring), and every call with its line.
//
// One pre-order walk with an explicit stack: a deeply nested file costs
// heap, never stack.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"
#include "core/resolve/product/javascript/facts.h"

namespace vexlin::javascript {

// The file's facts; definitions receives the file's definitions.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions);

}  // namespace vexlin::javascript
