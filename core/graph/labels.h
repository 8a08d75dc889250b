// The two enumerations of the graph, NodeLabel and EdgeType, with their text
// forms. The numeric positions are stored in database files: never renumber.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlin {

// Stored positions: never renumber.
enum class NodeLabel : uint32_t {
  kProject = 0,
  kFolder = 1,
  kFile = 2,
  kFunction = 3,
  kMethod = 4,
  kClass = 5,
  kInterface = 6,
  kStruct = 7,
  kEnum = 8,
  kVariable = 9,
  kRoute = 10,
  kTest = 11,
};
inline constexpr uint32_t kNodeLabelCount = 12;

// Stored positions: never renumber.
enum class EdgeType : uint32_t {
  kContainsFile = 0,
  kContainsFolder = 1,
  kCalls = 2,
  kCalledBy = 3,
  kUses = 4,
  kUsedBy = 5,
  kImports = 6,
  kTypeRef = 7,
  kTests = 8,
  kTestsFile = 9,
  kCoChanged = 10,
  kSimilarTo = 11,
  kHandles = 12,
  kConfigures = 13,
  kDataFlows = 14,
};
inline constexpr uint32_t kEdgeTypeCount = 15;

// "Project", "Function", ...
std::string_view label_text(NodeLabel label);
// Exact, case-sensitive; anything else is no label.
std::optional<NodeLabel> label_from_text(std::string_view text);

// Name form used in edge JSON: "Calls", "ContainsFile", ...
std::string_view edge_type_name(EdgeType type);
// Constant form used in store keys, the schema and the relationship filter:
// "CALLS", "CONTAINS_FILE", ...
std::string_view edge_type_constant(EdgeType type);
std::optional<EdgeType> edge_type_from_constant(std::string_view text);

}  // namespace vexlin
