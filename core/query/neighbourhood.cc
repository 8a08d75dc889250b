/*
 * Runs the breadth-first neighbourhood walk over one read snapshot, using a Walk object built
 * fresh for each call. run lists the start node, then works through a queue that grows while it is
 * read. expand gathers a node's edge keys, drops edges by their type and by whether they were seen
 * before reading them, and applies the candidate-call filter. It then lists the far end if it is
 * new and room remains, and records the edge once.
 */
#include "core/query/neighbourhood.h"

#include <array>
#include <string_view>
#include <unordered_set>

#include "core/base/id_set.h"

namespace vexlin {

// Takes the text after the last colon, so "12:40:CALLS" gives the type named "CALLS"; a key with
// no colon gives none.
std::optional<EdgeType> edge_key_type(std::string_view edge_key) {
  const size_t colon = edge_key.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return edge_type_from_constant(edge_key.substr(colon + 1));
}

// Only the presence of the "candidates" property counts, not its value.
bool is_candidate_call(const Edge& edge) {
  return edge.edge_type == EdgeType::kCalls && edge.properties.get("candidates") != nullptr;
}

namespace {

class Walk {
 public:
  Walk(StoreSnapshot& snapshot, const NeighbourhoodParams& params)
      : snapshot_(snapshot), params_(params) {
    for (EdgeType t : params.edge_types) wanted_[static_cast<uint32_t>(t)] = true;
    // An empty type list selects every type; otherwise only the listed enum values are set.
    if (params.edge_types.empty()) wanted_.fill(true);
  }

  Result<Neighbourhood> run() {
    // An unknown start name is no error: the result has no steps.
    VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> start, snapshot_.get_node(params_.qualified_name));
    if (!start) return std::move(out_);
    listed_.insert(start->id);
    queue_.emplace_back(start->id, 0);
    out_.steps.push_back(NeighbourStep{std::move(*start), std::nullopt, 0});
    // With depth 1 the start (hop 0) is expanded, while its neighbours (hop 1) are listed but
    // never expanded.
    for (size_t next = 0; next < queue_.size(); ++next) {
      const auto [id, d] = queue_[next];
      if (d >= params_.depth) continue;
      VEXLIN_TRY_STATUS(expand(id, d));
    }
    return std::move(out_);
  }

 private:
  Status expand(uint64_t id, uint32_t d) {
    keys_.clear();
    if (params_.direction != WalkDirection::kInbound) {
      // Outbound keys come first, which gives the discovery order the header promises.
      VEXLIN_ASSIGN_OR_RETURN(keys_, snapshot_.edge_keys_from(id));
    }
    if (params_.direction != WalkDirection::kOutbound) {
      VEXLIN_ASSIGN_OR_RETURN(std::vector<std::string_view> incoming, snapshot_.edge_keys_to(id));
      keys_.insert(keys_.end(), incoming.begin(), incoming.end());
    }
    for (std::string_view key : keys_) {
      // The key names the type and both ends: unwanted types and edges
      // already recorded are dismissed without reading the edge.
      std::optional<EdgeType> type = edge_key_type(key);
      if (!type || !wanted_[static_cast<uint32_t>(*type)]) continue;
      // An edge between two expanded nodes shows up in both nodes' key lists, and this check keeps
      // it once.
      if (seen_keys_.count(key)) continue;
      VEXLIN_ASSIGN_OR_RETURN(std::optional<Edge> edge, snapshot_.get_edge(key));
      if (!edge) continue;
      if (params_.candidates != CandidateCalls::kIncluded &&
          is_candidate_call(*edge) != (params_.candidates == CandidateCalls::kOnly)) {
        continue;
      }
      // For a self-loop both ends equal id, so far_end is id, which is already listed.
      const uint64_t far_end = edge->source_id != id ? edge->source_id : edge->target_id;
      if (!listed_.contains(far_end)) {
        // Once full, new nodes are skipped and their edges are not recorded, but edges to nodes
        // already listed still are.
        if (out_.steps.size() >= params_.max_nodes) {
          out_.truncated = true;
          continue;
        }
        VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> reached, snapshot_.get_node_by_id(far_end));
        if (!reached) continue;
        listed_.insert(far_end);
        queue_.emplace_back(far_end, d + 1);
        out_.steps.push_back(NeighbourStep{std::move(*reached), *edge, d + 1});
      }
      seen_keys_.insert(key);
      out_.edges.push_back(std::move(*edge));
    }
    return Status::ok_status();
  }

  StoreSnapshot& snapshot_;
  const NeighbourhoodParams& params_;
  std::array<bool, kEdgeTypeCount> wanted_{};
  Neighbourhood out_;
  IdSet listed_;
  std::vector<std::pair<uint64_t, uint32_t>> queue_;
  std::vector<std::string_view> keys_;
  // Views into the snapshot, which outlives the walk.
  std::unordered_set<std::string_view> seen_keys_;
};

}  // namespace

// The snapshot lives until the walk returns, which keeps the key views in seen_keys_ valid.
Result<Neighbourhood> neighbourhood(Store& store, const NeighbourhoodParams& params) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  Walk walk(snapshot, params);
  return walk.run();
}

}  // namespace vexlin
