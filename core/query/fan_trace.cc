// Fan tracing: the neighbourhood of one node, breadth-first to a depth, in
// the outbound direction (what the node uses), inbound (what uses it) or
// both. Every node is listed once, with the edge that first reached it and
// its hop count; for "both" a node's outbound edges are examined before its
// inbound ones, so discovery order is fixed by the store's edge order alone.
//
// trace_fan_with_body also accepts a plain name, resolved to the best
// candidate by label rank, and can attach each listed node's source lines,
// read afresh from the repository on every step.
//
// Cost: a hub's neighbourhood lists millions of edge keys that lead back into
// the visited set. All lookups of one call share one read snapshot, and an
// edge is read only when its key names an unvisited far end; the edge read
// then decides, exactly as reading every listed edge would (a listed key
// without an edge is skipped, the far end is taken from the stored edge).
// Only a damaged database can tell the two apart: a stored edge that fails
// to decode behind an already visited far end is not read, so the call
// answers instead of failing.
#include <algorithm>

#include "core/base/id_set.h"
#include "core/base/text.h"
#include "core/query/neighbourhood.h"
#include "core/query/queries.h"
#include "core/query/source_text.h"
#include "core/query/text_match.h"

namespace vexlin {
namespace {

// Function before Method before Class before every other label.
int label_rank(NodeLabel label) {
  switch (label) {
    case NodeLabel::kFunction:
      return 0;
    case NodeLabel::kMethod:
      return 1;
    case NodeLabel::kClass:
      return 2;
    default:
      return 3;
  }
}

// The qualified name a plain name stands for, or none. Exact name matches
// win over case-insensitive fragments; among candidates the label rank
// decides and ties keep qualified-name order, so the answer is the first
// node in scan order with the best rank: one pass keeps the best exact and
// the best fragment candidate, and reads every node (as the full list would)
// without decoding any.
Result<std::optional<std::string>> resolve_plain_name(Store& store, std::string_view name) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  const std::string lowered = to_lower_unicode(name);
  struct Best {
    int rank = 4;  // worse than every label
    std::string qualified_name;
    void offer(const NodeView& node) {
      const int r = label_rank(node.label);
      if (r < rank) {
        rank = r;
        qualified_name.assign(node.qualified_name);
      }
    }
    bool found() const { return rank < 4; }
  };
  Best exact, fragment;
  VEXLIN_TRY_STATUS(snapshot.scan_nodes([&](const NodeView& node) {
    if (node.name == name) {
      exact.offer(node);
    } else if (!exact.found() && contains_lowered(node.name, lowered)) {
      fragment.offer(node);
    }
    return true;
  }));
  if (exact.found()) return std::optional<std::string>(std::move(exact.qualified_name));
  if (fragment.found()) return std::optional<std::string>(std::move(fragment.qualified_name));
  return std::optional<std::string>();
}

// Lines line_start..line_end (1-based, inclusive; 0 counts as 1; the end cut
// to the file), or none when the file cannot be read as UTF-8 or no line
// remains. Failures are deliberately silent: a body is an extra, not part of
// the answer.
std::optional<std::string> read_body(std::string_view repo_path, const Node& node) {
  Result<std::string> text = read_utf8_file(join_repo_path(repo_path, *node.file_path));
  if (!text.ok()) return std::nullopt;
  std::vector<std::string_view> lines = split_source_lines(*text);
  const size_t first = node.line_start == 0 ? 0 : node.line_start - 1;
  const size_t end = std::min<size_t>(node.line_end, lines.size());
  if (first >= end) return std::nullopt;
  return join_lines(lines, first, end);
}

}  // namespace

Result<std::vector<TraceStep>> trace_fan(Store& store, std::string_view qualified_name,
                                         std::string_view direction, uint32_t depth) {
  std::vector<TraceStep> result;
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> start, snapshot.get_node(qualified_name));
  if (!start) return result;

  // Any other text, including other letter cases, follows no edges.
  const bool outbound = direction == "outbound" || direction == "both";
  const bool inbound = direction == "inbound" || direction == "both";

  const uint64_t start_id = start->id;
  result.push_back(TraceStep{std::move(*start), std::nullopt, 0, std::nullopt});
  IdSet visited;
  visited.insert(start_id);
  // First in, first out: the entries before `next` are done.
  std::vector<std::pair<uint64_t, uint32_t>> queue{{start_id, 0}};

  std::vector<std::string_view> keys;
  for (size_t next = 0; next < queue.size(); ++next) {
    const auto [id, d] = queue[next];
    if (d >= depth) continue;
    keys.clear();
    if (outbound) {
      VEXLIN_ASSIGN_OR_RETURN(keys, snapshot.edge_keys_from(id));
    }
    if (inbound) {
      VEXLIN_ASSIGN_OR_RETURN(std::vector<std::string_view> incoming, snapshot.edge_keys_to(id));
      keys.insert(keys.end(), incoming.begin(), incoming.end());
    }
    for (std::string_view key : keys) {
      // The far end: the source, unless that is the current node. A
      // self-edge therefore leads back to the current node, already visited.
      // An edge key names both ends, so an edge leading back into the
      // visited set is dismissed without reading it.
      if (auto ends = parse_edge_key_ends(key)) {
        const uint64_t far_end = ends->first != id ? ends->first : ends->second;
        if (visited.contains(far_end)) continue;
      }
      VEXLIN_ASSIGN_OR_RETURN(std::optional<Edge> edge, snapshot.get_edge(key));
      if (!edge) continue;                     // a listed key without an edge is no edge at all
      if (is_candidate_call(*edge)) continue;  // a possible call is none
      const uint64_t far_end = edge->source_id != id ? edge->source_id : edge->target_id;
      if (!visited.insert(far_end)) continue;
      VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> reached, snapshot.get_node_by_id(far_end));
      if (!reached) continue;  // the id stays visited
      result.push_back(TraceStep{std::move(*reached), std::move(*edge), d + 1, std::nullopt});
      queue.emplace_back(far_end, d + 1);
    }
  }
  return result;
}

Result<std::vector<TraceStep>> trace_fan_with_body(Store& store, std::string_view function_name,
                                                   std::string_view repo_path,
                                                   std::string_view direction, uint32_t depth,
                                                   bool include_body) {
  std::string qualified_name;
  if (function_name.find("::") != std::string_view::npos) {
    qualified_name = std::string(function_name);
  } else {
    VEXLIN_ASSIGN_OR_RETURN(std::optional<std::string> resolved,
                            resolve_plain_name(store, function_name));
    if (!resolved) return std::vector<TraceStep>{};
    qualified_name = std::move(*resolved);
  }
  VEXLIN_ASSIGN_OR_RETURN(std::vector<TraceStep> steps,
                          trace_fan(store, qualified_name, direction, depth));
  if (include_body) {
    for (TraceStep& step : steps) {
      if (step.node.file_path) step.body = read_body(repo_path, step.node);
    }
  }
  return steps;
}

}  // namespace vexlin
