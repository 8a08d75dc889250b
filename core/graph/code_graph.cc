#include "core/graph/code_graph.h"

namespace vexlin {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

uint64_t edge_hash(uint64_t source, uint64_t target, EdgeType type) {
  return mix(source * 0x9E3779B97F4A7C15ULL ^ mix(target + static_cast<uint64_t>(type) * 31));
}

}  // namespace

CodeGraph::CodeGraph(std::string project_name, std::string repo_path, uint64_t first_id)
    : project_name_(std::move(project_name)), repo_path_(std::move(repo_path)), next_id_(first_id) {}

uint64_t CodeGraph::add_node(Node node) {
  auto it = by_qualified_name_.find(std::string_view(node.qualified_name));
  if (it != by_qualified_name_.end()) {
    Node& existing = nodes_[it->second];
    existing.label = node.label;
    existing.name = std::move(node.name);
    existing.file_path = std::move(node.file_path);
    existing.line_start = node.line_start;
    existing.line_end = node.line_end;
    existing.properties.merge_from(node.properties);
    return existing.id;
  }
  if (node.id == 0) node.id = next_id_.fetch_add(1, std::memory_order_relaxed);
  size_t pos = nodes_.size();
  by_qualified_name_.emplace(node.qualified_name, pos);
  by_id_.emplace(node.id, pos);
  uint64_t id = node.id;
  nodes_.push_back(std::move(node));
  return id;
}

size_t CodeGraph::find_edge_slot(uint64_t source, uint64_t target, EdgeType type) const {
  size_t mask = edge_slots_.size() - 1;
  size_t i = edge_hash(source, target, type) & mask;
  while (true) {
    uint64_t slot = edge_slots_[i];
    if (slot == 0) return i;
    const Edge& e = edges_[slot - 1];
    if (e.source_id == source && e.target_id == target && e.edge_type == type) return i;
    i = (i + 1) & mask;
  }
}

void CodeGraph::grow_edge_index(size_t min_edges) {
  size_t want = 16;
  while (want < min_edges * 2) want <<= 1;
  if (want <= edge_slots_.size()) return;
  edge_slots_.assign(want, 0);
  for (size_t pos = 0; pos < edges_.size(); ++pos) {
    const Edge& e = edges_[pos];
    edge_slots_[find_edge_slot(e.source_id, e.target_id, e.edge_type)] = pos + 1;
  }
}

void CodeGraph::reserve_edges(size_t n) {
  edges_.reserve(n);
  grow_edge_index(n);
}

bool CodeGraph::add_edge(Edge edge) {
  if ((edges_.size() + 1) * 2 > edge_slots_.size()) grow_edge_index(edges_.size() + 1);
  size_t slot = find_edge_slot(edge.source_id, edge.target_id, edge.edge_type);
  if (edge_slots_[slot] != 0) {
    Edge& stored = edges_[edge_slots_[slot] - 1];
    if (!stored.confidence) {
      stored.confidence = edge.confidence;
    } else if (edge.confidence && *edge.confidence > *stored.confidence) {
      stored.confidence = edge.confidence;
    }
    stored.properties.merge_from(edge.properties);
    return false;
  }
  edges_.push_back(std::move(edge));
  edge_slots_[slot] = edges_.size();
  return true;
}

bool CodeGraph::set_node_property(std::string_view qualified_name, std::string key,
                                  std::string value) {
  auto pos = find_by_qualified_name(qualified_name);
  if (!pos) return false;
  nodes_[*pos].properties.set(std::move(key), std::move(value));
  return true;
}

std::optional<size_t> CodeGraph::find_by_qualified_name(std::string_view qualified_name) const {
  auto it = by_qualified_name_.find(qualified_name);
  if (it == by_qualified_name_.end()) return std::nullopt;
  return it->second;
}

std::optional<size_t> CodeGraph::find_by_id(uint64_t id) const {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vexlin
