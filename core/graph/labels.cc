/*
 * Maps NodeLabel and EdgeType values to their text forms and back through three tables indexed by
 * the enum's numeric value. A lookup by value checks the index and returns an empty view when it
 * is out of range. A lookup by text scans its table in order and needs an exact match.
 */
#include "core/graph/labels.h"

namespace vexlin {
namespace {

// Entry i is the text of NodeLabel value i, so this order must follow the enum's stored numbering.
constexpr std::array<std::string_view, kNodeLabelCount> kLabelTexts = {
    "Project",   "Folder", "File", "Function", "Method", "Class",
    "Interface", "Struct", "Enum", "Variable", "Route",  "Test"};

constexpr std::array<std::string_view, kEdgeTypeCount> kEdgeNames = {
    "ContainsFile", "ContainsFolder", "Calls",   "CalledBy",   "Uses",
    "UsedBy",       "Imports",        "TypeRef", "Tests",      "TestsFile",
    "CoChanged",    "SimilarTo",      "Handles", "Configures", "DataFlows"};

// Same positions as kEdgeNames. Only this form is parsed back, so "Calls" gives no edge type while
// "CALLS" does.
constexpr std::array<std::string_view, kEdgeTypeCount> kEdgeConstants = {
    "CONTAINS_FILE", "CONTAINS_FOLDER", "CALLS",    "CALLED_BY",  "USES",
    "USED_BY",       "IMPORTS",         "TYPE_REF", "TESTS",      "TESTS_FILE",
    "CO_CHANGED",    "SIMILAR_TO",      "HANDLES",  "CONFIGURES", "DATA_FLOWS"};

}  // namespace

std::string_view label_text(NodeLabel label) {
  auto i = static_cast<uint32_t>(label);
  return i < kNodeLabelCount ? kLabelTexts[i] : std::string_view();
}

std::optional<NodeLabel> label_from_text(std::string_view text) {
  for (uint32_t i = 0; i < kNodeLabelCount; ++i) {
    if (kLabelTexts[i] == text) return static_cast<NodeLabel>(i);
  }
  return std::nullopt;
}

std::string_view edge_type_name(EdgeType type) {
  auto i = static_cast<uint32_t>(type);
  return i < kEdgeTypeCount ? kEdgeNames[i] : std::string_view();
}

std::string_view edge_type_constant(EdgeType type) {
  auto i = static_cast<uint32_t>(type);
  return i < kEdgeTypeCount ? kEdgeConstants[i] : std::string_view();
}

std::optional<EdgeType> edge_type_from_constant(std::string_view text) {
  for (uint32_t i = 0; i < kEdgeTypeCount; ++i) {
    if (kEdgeConstants[i] == text) return static_cast<EdgeType>(i);
  }
  return std::nullopt;
}

}  // namespace vexlin
