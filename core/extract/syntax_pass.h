// The extraction pass: one pre-order walk over a parsed file that records its
// definitions (with qualified names and the Method rule), call sites with
// their callers, import records and routes.
//
// How it walks. The tree is visited in pre-order, children in source order,
// with a tree-sitter cursor instead of recursion, so that the depth of the
// tree costs heap, never stack: a machine-generated file nested a hundred
// thousand levels deep is just a long path. A definition pushes its name on
// the scope stack together with the cursor depth it was found at; when the
// walk climbs back above that depth the name is popped, which is exactly when
// a recursive visit would return from the definition. Decorators are the only
// nodes whose children are never entered.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>

#include "core/extract/file_extraction.h"
#include "core/extract/language_spec.h"

namespace vexlin {

// Walks the tree under root, whose offsets refer to source. Qualified names
// are "{project}::{rel_path}::" followed by the enclosing names and the name.
FileExtraction run_syntax_pass(TSNode root, std::string_view source, const LanguageSpec& spec,
                               std::string_view rel_path, std::string_view project);

}  // namespace vexlin
