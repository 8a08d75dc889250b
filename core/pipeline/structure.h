// The containment tree an index run builds before extraction: the Project
// node, a Folder node per directory that holds a source file, and a File node
// per source file, linked by CONTAINS_FOLDER / CONTAINS_FILE edges. Also the
// names and lookups the later stages use to attach definitions and calls to
// that tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/code_graph.h"
#include "core/walk/source_file.h"

namespace vexlin {

// "<project>::<rel_path>::__file__": the File node of a source file, and the
// caller of calls made at a file's top level.
std::string file_qualified_name(std::string_view project, std::string_view rel_path);

// An edge of the given type without confidence or properties.
Edge structural_edge(uint64_t source, uint64_t target, EdgeType type);

// The id of the node of that qualified name, if any.
std::optional<uint64_t> node_id(const CodeGraph& graph, std::string_view qualified_name);

// Adds the Project node, then for each file (in walk order) its File node,
// the Folder nodes above it that do not exist yet, and the containment edges.
void add_project_structure(CodeGraph& graph, std::string_view project,
                           const std::vector<SourceFile>& files);

}  // namespace vexlin
