// Node search: one linear pass over the node table in qualified-name order,
// each node tested by the cheap in-memory filters first (query, label, name
// pattern, entry points) and only then by the filters that cost two edge
// lookups (degree, relationship). The limit keeps the first survivors in scan
// order; since every filter judges a node on its own, the filtering stops as
// soon as the limit is reached without changing the answer.
//
// The pass reads nodes in place (NodeView) and decodes only the survivors.
// On a file without a checked seal it still checks every stored node to the
// end of the table, even after the limit is reached or when no node can
// pass: the answer for a damaged database must stay the failure of reading
// every node, whatever the limit, and such a file is opened without reading
// its values. On a file whose seal open() checked against its bytes no value
// can fail to decode, and the scan ends at the limit (StoreSnapshot::
// scan_nodes). All lookups of one call share one read snapshot.
//
// Case-insensitive matching lower-cases with full Unicode mapping; the query
// is lower-cased once per call (see text_match.h for the ASCII fast path).
#include <re2/re2.h>

#include <memory>

#include "core/base/text.h"
#include "core/query/queries.h"
#include "core/query/text_match.h"

namespace vexlin {
namespace {

constexpr uint32_t kDefaultLimit = 50;

bool is_entry_point(const NodeView& node) {
  if (node.label == NodeLabel::kRoute) return true;
  const std::string_view name = node.name;
  return name == "main" || name == "__main__" || name == "__init__" || name.starts_with("test_") ||
         name.starts_with("Test");
}

// A failed lookup counts as no edges.
std::vector<Edge> edges_or_empty(Result<std::vector<Edge>> edges) {
  if (!edges.ok()) return {};
  return std::move(edges).value();
}

}  // namespace

Result<std::vector<Node>> search_nodes(Store& store, const SearchParams& params) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  const uint32_t limit = params.limit.value_or(kDefaultLimit);
  std::vector<Node> found;

  const std::string query = to_lower_unicode(params.query);

  // Compiled once per call. Quiet: an invalid pattern is ignored, not logged.
  std::unique_ptr<RE2> pattern;
  if (params.name_pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    pattern = std::make_unique<RE2>(*params.name_pattern, options);
    if (!pattern->ok()) pattern.reset();
  }

  // A relationship text that names no edge type keeps nothing.
  std::optional<EdgeType> relationship;
  bool nothing_passes = limit == 0;
  if (params.relationship) {
    relationship = edge_type_from_constant(*params.relationship);
    if (!relationship) nothing_passes = true;
  }

  Status kept = Status::ok_status();  // a survivor that failed to decode
  auto visit = [&](const NodeView& node) -> bool {
    if (!contains_lowered(node.name, query) && !contains_lowered(node.qualified_name, query)) {
      return true;
    }
    if (params.label && node.label != *params.label) return true;
    if (pattern && !RE2::PartialMatch(node.name, *pattern)) return true;
    if (params.exclude_entry_points && is_entry_point(node)) return true;

    if (params.max_degree || relationship) {
      std::vector<Edge> outbound = edges_or_empty(snapshot.get_edges_from(node.id));
      std::vector<Edge> inbound = edges_or_empty(snapshot.get_edges_to(node.id));
      if (params.max_degree && outbound.size() + inbound.size() > *params.max_degree) return true;
      if (relationship) {
        auto has_type = [&](const std::vector<Edge>& edges) {
          for (const Edge& e : edges) {
            if (e.edge_type == *relationship) return true;
          }
          return false;
        };
        if (!has_type(outbound) && !has_type(inbound)) return true;
      }
    }

    Result<Node> decoded = to_node(node);
    if (!decoded.ok()) {
      kept = std::move(decoded).take_error();
      return false;
    }
    found.push_back(std::move(decoded).value());
    return found.size() < limit;
  };
  auto none = [](const NodeView&) { return false; };
  Result<uint64_t> scanned =
      nothing_passes ? snapshot.scan_nodes(none) : snapshot.scan_nodes(visit);
  if (!scanned.ok()) return std::move(scanned).take_error();
  if (!kept.ok()) return std::move(kept).take_error();
  return found;
}

}  // namespace vexlin
