#include "bindings/engine/graph_documents.h"

#include <unordered_map>

#include "bindings/documents.h"

namespace vexlin {
namespace {

using NameOf = std::unordered_map<uint64_t, std::string>;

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
  if (edge.confidence) {
    w.floating(*edge.confidence);
  } else {
    w.null();
  }
  w.key("properties");
  write_properties(w, edge.properties);
  w.end_object();
}

// Writes the edge when both ends are known nodes.
void write_edge_if_named(JsonWriter& w, const Edge& edge, const NameOf& names) {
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
  Status failed;
  VEXLIN_TRY_STATUS(snapshot.scan_nodes([&](const NodeView& view) {
    Result<Node> node = to_node(view);
    if (!node.ok()) {
      failed = std::move(node).take_error();
      return false;
    }
    write_node(w, *node);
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
  NameOf names;
  for (const NeighbourStep& step : hood.steps) names.emplace(step.node.id, step.node.qualified_name);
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
