// Similarity: joins Function and Method nodes that carry the same name up to
// case and a "test_" prefix or "_test" suffix, but live in different files,
// with a SIMILAR_TO edge from the earlier node (in node order) to the later.
// Every such pair is joined, so a name shared by n definitions in n files
// yields n(n-1)/2 edges: the pass is quadratic in group size by design.
#pragma once

#include <string>
#include <string_view>

#include "core/graph/code_graph.h"

namespace vexlin {

// test_parse, parse_test, Parse and PARSE all give "parse"; names of at most
// four bytes are only lower-cased (full Unicode lower-casing).
std::string similarity_key(std::string_view name);

// Adds the SIMILAR_TO edges. Cannot fail.
void link_similar_names(CodeGraph& graph);

}  // namespace vexlin
