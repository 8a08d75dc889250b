// The neighbourhood of one node: a breadth-first walk to a depth over the
// edges of chosen types only, in one direction or both. It is what the
// command line's callers and callees, the export of a symbol's surroundings
// and the viewer's expansions ask for; the fan trace follows every edge type,
// so a callee reached first through a containment edge would hide the call.
//
// Each reached node is listed once, with its hop count and the edge that
// first reached it, in discovery order (a node's outbound edges before its
// inbound ones). The edges list holds every edge of the chosen types that
// was met between two listed nodes, each once, so a picture of the
// neighbourhood shows the calls among the callers too, not a bare tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/graph/labels.h"
#include "core/graph/node.h"
#include "core/store/store.h"

namespace vexlin {

enum class WalkDirection { kOutbound, kInbound, kBoth };

// Candidate calls (CALLS edges marked "candidates": one of a few possible
// targets of a call whose target cannot be known) are no calls: a walk
// leaves them out unless asked for them alone or with the rest.
enum class CandidateCalls { kLeftOut, kOnly, kIncluded };

bool is_candidate_call(const Edge& edge);

struct NeighbourhoodParams {
  std::string qualified_name;
  WalkDirection direction = WalkDirection::kBoth;
  uint32_t depth = 1;
  std::vector<EdgeType> edge_types;  // empty: every type
  // The walk stops listing nodes once it holds this many (the start
  // included) and says so; a hub's neighbourhood must not drown a page.
  uint64_t max_nodes = 500;
  CandidateCalls candidates = CandidateCalls::kLeftOut;
};

struct NeighbourStep {
  Node node;
  std::optional<Edge> via;  // absent for the start node
  uint32_t depth = 0;
};

struct Neighbourhood {
  std::vector<NeighbourStep> steps;  // empty when the start node is unknown
  std::vector<Edge> edges;
  bool truncated = false;
};

Result<Neighbourhood> neighbourhood(Store& store, const NeighbourhoodParams& params);

// The edge type named at the end of an edge key ("12:40:CALLS"), or none.
std::optional<EdgeType> edge_key_type(std::string_view edge_key);

}  // namespace vexlin
