// Shortest chain from one node to another, breadth-first over outbound edges
// of every type.
//
// Each node other than the end node is queued at most once: it is marked
// visited when queued. The end node is never marked; it is recognised on the
// edge that reaches it, so a search from a node to itself finds the shortest
// cycle back. Ties between equally short chains go to the first one found:
// queue order first, then the store's order of a node's outbound edges.
//
// A queue entry does not copy the chain that led to it. Every discovered step
// is kept once in an arena with the index of the step it was reached from,
// and the answer is rebuilt by following those links back from the end. The
// chain a queue entry stands for is the path of links from its arena slot to
// the start, which is exactly the chain a copying search would carry.
#include <deque>
#include <unordered_set>

#include "core/query/neighbourhood.h"
#include "core/query/queries.h"

namespace vexlin {
namespace {

struct ArenaStep {
  TraceStep step;
  size_t parent;  // arena index of the previous step; unused for the start
};

// The chain ending at arena[last], start first, followed by `final_step`.
std::vector<TraceStep> rebuild_chain(std::vector<ArenaStep>& arena, size_t last,
                                     TraceStep final_step) {
  std::vector<size_t> indexes;
  for (size_t i = last;; i = arena[i].parent) {
    indexes.push_back(i);
    if (i == 0) break;
  }
  std::vector<TraceStep> chain;
  chain.reserve(indexes.size() + 1);
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) {
    chain.push_back(std::move(arena[*it].step));
  }
  chain.push_back(std::move(final_step));
  return chain;
}

}  // namespace

Result<std::vector<TraceStep>> trace_path(Store& store, std::string_view from_qn,
                                          std::string_view to_qn, uint32_t max_depth) {
  VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> start, store.get_node(from_qn));
  if (!start) return std::vector<TraceStep>{};
  VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> end, store.get_node(to_qn));
  if (!end) return std::vector<TraceStep>{};
  const uint64_t end_id = end->id;

  std::vector<ArenaStep> arena;
  const uint64_t start_id = start->id;
  arena.push_back({TraceStep{std::move(*start), std::nullopt, 0, std::nullopt}, 0});
  std::deque<size_t> queue{0};
  std::unordered_set<uint64_t> visited{start_id};

  while (!queue.empty()) {
    const size_t current = queue.front();
    queue.pop_front();
    // Steps in the chain so far; depth is hops, so one more than depth.
    const uint32_t steps = arena[current].step.depth + 1;
    if (steps > max_depth) continue;
    const uint64_t node_id = arena[current].step.node.id;
    VEXLIN_ASSIGN_OR_RETURN(std::vector<Edge> edges, store.get_edges_from(node_id));
    for (Edge& edge : edges) {
      if (is_candidate_call(edge)) continue;  // a possible call is no step of a path
      const uint64_t target = edge.target_id;
      if (target == end_id) {
        VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> reached, store.get_node_by_id(target));
        if (!reached) continue;
        return rebuild_chain(arena, current,
                             TraceStep{std::move(*reached), std::move(edge), steps, std::nullopt});
      }
      if (visited.contains(target)) continue;
      if (steps >= max_depth) continue;
      visited.insert(target);
      VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> reached, store.get_node_by_id(target));
      if (!reached) continue;  // the id stays visited
      arena.push_back(
          {TraceStep{std::move(*reached), std::move(edge), steps, std::nullopt}, current});
      queue.push_back(arena.size() - 1);
    }
  }
  return std::vector<TraceStep>{};
}

}  // namespace vexlin
