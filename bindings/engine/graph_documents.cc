/*
 * Turns a stored graph into JSON text in three forms: a whole export, a neighbourhood, and counts
 * with hotspots. Edges refer to nodes by id, but the documents name both ends by qualified name.
 * So each renderer first builds an id-to-name map, and it writes an edge only when both ends are
 * in that map. The export and the stats each read from one snapshot of the store, and each scans
 * the whole node table and edge table once.
 */
#include "bindings/engine/graph_documents.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "bindings/documents.h"

namespace vexlin {
namespace {

using NameOf = std::unordered_map<uint64_t, std::string>;

// The lowest confidence a hotspot's calls count at: resolved through an
// import, within the file, or to the only definition of the name.
constexpr double kConfidentCall = 0.75;

// Writes an edge with its ends already turned into qualified names; a missing confidence goes
// through optional_floating rather than being written as a number.
void write_named_edge(JsonWriter& w, const Edge& edge, const std::string& source,
                      const std::string& target) {
  w.begin_object();
  w.key("source");
  w.string(source);
  w.key("target");
  w.string(target);
  w.key("type");
  w.string(edge_type_constant(edge.edge_type));
  w.key("confidence");
  w.optional_floating(edge.confidence);
  w.key("properties");
  write_properties(w, edge.properties);
  w.end_object();
}

// Writes the edge when both ends are known nodes.
void write_edge_if_named(JsonWriter& w, const Edge& edge, const NameOf& names) {
  // An edge with an end outside the map is skipped without a trace, so the document only names
  // nodes that are also in it.
  auto source = names.find(edge.source_id);
  auto target = names.find(edge.target_id);
  if (source == names.end() || target == names.end()) return;
  write_named_edge(w, edge, source->second, target->second);
}

}  // namespace

Result<std::string> render_graph_export(Store& store) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  JsonWriter w;
  NameOf names;
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  // A scan callback can only return false to stop, so a conversion error is parked here and raised
  // after the scan's own status is checked.
  Status failed;
  VEXLIN_TRY_STATUS(snapshot.scan_nodes([&](const NodeView& view) {
    Result<Node> node = to_node(view);
    if (!node.ok()) {
      failed = std::move(node).take_error();
      return false;
    }
    write_node(w, *node);
    // The map is filled during the node scan because the edge scan, which runs after it, needs
    // every id. The name is moved only after write_node has used the node.
    names.emplace(node->id, std::move(node->qualified_name));
    return true;
  }));
  VEXLIN_TRY_STATUS(std::move(failed));
  w.end_array();
  w.key("edges");
  w.begin_array();
  VEXLIN_TRY_STATUS(snapshot.scan_edges([&](const EdgeView& view) {
    Result<Edge> edge = to_edge(view);
    if (!edge.ok()) {
      failed = std::move(edge).take_error();
      return false;
    }
    write_edge_if_named(w, *edge, names);
    return true;
  }));
  VEXLIN_TRY_STATUS(std::move(failed));
  w.end_array();
  w.end_object();
  return w.take();
}

std::string render_neighbourhood(const Neighbourhood& hood) {
  // Only the nodes the walk reached are in the map, so a via edge or an edge in edges that leads
  // outside the steps is dropped.
  NameOf names;
  for (const NeighbourStep& step : hood.steps)
    names.emplace(step.node.id, step.node.qualified_name);
  JsonWriter w;
  w.begin_object();
  w.key("truncated");
  w.boolean(hood.truncated);
  w.key("steps");
  w.begin_array();
  for (const NeighbourStep& step : hood.steps) {
    w.begin_object();
    w.key("node");
    write_node(w, step.node);
    w.key("depth");
    w.unsigned_int(step.depth);
    w.key("via");
    if (step.via) {
      write_edge_if_named(w, *step.via, names);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const Edge& edge : hood.edges) write_edge_if_named(w, edge, names);
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace vexlin

namespace vexlin {
namespace {

// Takes the text after the last dot of the last path component, so "src/a.tar.gz" gives "gz".
// "Makefile" and ".bashrc" (a dot at 0) both give an empty text, which is counted under the key
// "".
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return base.substr(dot + 1);
}

template <class Map>
void write_counts(JsonWriter& w, const Map& counts) {
  w.begin_object();
  for (const auto& [name, n] : counts) {
    w.key(name);
    w.unsigned_int(n);
  }
  w.end_object();
}

}  // namespace

Result<std::string> render_graph_stats(Store& store, size_t hotspot_count) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  // Ordered maps, so each count object is written with its keys sorted.
  std::map<std::string, uint64_t> labels, types, extensions;
  std::unordered_map<uint64_t, uint64_t> callers;
  VEXLIN_TRY_STATUS(snapshot.scan_edges([&](const EdgeView& e) {
    ++types[std::string(edge_type_constant(e.edge_type))];
    // A call matched by name alone among several candidates (the lowest
    // confidence) would crown every common name a hotspot.
    if (e.edge_type == EdgeType::kCalls && e.confidence.value_or(0) >= kConfidentCall) {
      // A call edge with no confidence counts as 0 and is never tallied.
      ++callers[e.target_id];
    }
    return true;
  }));
  // One hotspot candidate, copied out of the view so that it outlives the scan.
  struct Hot {
    uint64_t callers;
    std::string qualified_name, file_path;
    uint32_t line_start;
  };
  std::vector<Hot> hot;
  VEXLIN_TRY_STATUS(snapshot.scan_nodes([&](const NodeView& n) {
    ++labels[std::string(label_text(n.label))];
    if (n.label == NodeLabel::kFile && n.file_path)
      ++extensions[std::string(extension_of(*n.file_path))];
    auto c = callers.find(n.id);
    // A call target that is a File node is left out of the hotspots.
    if (c != callers.end() && n.label != NodeLabel::kFile) {
      hot.push_back(Hot{c->second, std::string(n.qualified_name),
                        std::string(n.file_path.value_or("")), n.line_start});
    }
    return true;
  }));
  // Scan order is qualified-name order, so a stable sort keeps it for ties.
  std::stable_sort(hot.begin(), hot.end(),
                   [](const Hot& a, const Hot& b) { return a.callers > b.callers; });
  // With hotspots=0 the list is empty; a count above the number of candidates keeps them all.
  if (hot.size() > hotspot_count) hot.resize(hotspot_count);
  JsonWriter w;
  w.begin_object();
  w.key("nodes_by_label");
  write_counts(w, labels);
  w.key("edges_by_type");
  write_counts(w, types);
  w.key("files_by_extension");
  write_counts(w, extensions);
  w.key("hotspots");
  w.begin_array();
  for (const Hot& h : hot) {
    w.begin_object();
    w.key("qualified_name");
    w.string(h.qualified_name);
    w.key("file_path");
    w.string(h.file_path);
    w.key("line_start");
    w.unsigned_int(h.line_start);
    w.key("callers");
    w.unsigned_int(h.callers);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

}  // namespace vexlin
