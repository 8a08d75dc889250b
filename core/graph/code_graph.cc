/*
 * CodeGraph keeps its nodes and edges in plain vectors and finds them through open-addressing
 * tables of packed 64-bit slots. Nodes are indexed by qualified name and by id: a slot holds a
 * 32-bit hash in its high half and the position plus one in its low half. Each edge type has its
 * own table, keyed by source and target, that merges duplicate edges. Edge tables are filled
 * lazily: push_unindexed appends without indexing, and add_edge first catches its type's table up
 * from `covered`. Releasing or renumbering invalidates positions or hashes, so the affected tables
 * are reset.
 */
#include "core/graph/code_graph.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vexlin {
namespace {

// One multiply-xorshift round over both ids: cheap, and the high half (the
// tag) and low bits (the slot) come out independent enough for probing.
uint64_t edge_hash(uint64_t source, uint64_t target) {
  // Source and target go through different multipliers, so swapping the two ids generally changes
  // the hash.
  uint64_t h =
      source * 0x9E3779B97F4A7C15ULL ^ (target + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

// The low half of a slot holds position plus one, so a zero slot always means empty, even for
// position 0 with hash 0.
constexpr uint64_t kPositionMask = 0xFFFFFFFFULL;

// The tag is compared first, so most probes never fetch the edge itself.
uint64_t tag_of(uint64_t hash) { return hash & ~kPositionMask; }

// XORs the two halves together, e.g. 0x0000000100000002 folds to 3.
uint32_t fold(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 32)); }

uint32_t name_hash(std::string_view qualified_name) {
  return fold(std::hash<std::string_view>{}(qualified_name));
}

uint32_t id_hash(uint64_t id) {
  uint64_t h = id * 0x9E3779B97F4A7C15ULL;
  h ^= h >> 29;
  return fold(h);
}

}  // namespace

// Linear probing starts at the hash stored in the high half and wraps through the mask. The size
// must be a power of two with at least one empty slot, which the half-full rule guarantees.
void CodeGraph::PositionTable::place(uint64_t slot) {
  const size_t mask = slots_.size() - 1;
  size_t i = static_cast<uint32_t>(slot >> 32) & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = slot;
}

// Picks the smallest power of two, at least 16, that is twice the entries. For example, 20 entries
// give 16, then 32, then 64. The table never shrinks.
void CodeGraph::PositionTable::reserve(size_t entries) {
  size_t want = 16;
  while (want < entries * 2) want *= 2;
  if (want <= slots_.size()) return;
  std::vector<uint64_t> old = std::exchange(slots_, std::vector<uint64_t>(want, 0));
  for (uint64_t slot : old) {
    if (slot != 0) place(slot);
  }
}

void CodeGraph::PositionTable::insert(uint32_t hash, size_t position) {
  // Rejects positions whose plus-one encoding would not fit in the low half.
  if (position >= kPositionMask - 1) throw std::length_error("CodeGraph: too many nodes to index");
  // At most half full; growth doubles, so each entry moves a bounded number
  // of times over the graph's life.
  if ((entries_ + 1) * 2 > slots_.size()) reserve(std::max<size_t>(entries_ + 1, slots_.size()));
  // For example, hash 7 at position 0 packs to 0x0000000700000001.
  place((static_cast<uint64_t>(hash) << 32) | (position + 1));
  ++entries_;
}

CodeGraph::CodeGraph(std::string project_name, std::string repo_path, uint64_t first_id)
    : project_name_(std::move(project_name)),
      repo_path_(std::move(repo_path)),
      next_id_(first_id) {}

// A known qualified name updates the stored node in place and returns its existing id; the id
// passed in is ignored. Properties merge rather than replace.
uint64_t CodeGraph::add_node(Node node) {
  ++node_changes_;
  const uint32_t hash = name_hash(node.qualified_name);
  auto found = by_qualified_name_.find(
      hash, [&](size_t pos) { return nodes_[pos].qualified_name == node.qualified_name; });
  if (found) {
    Node& existing = nodes_[*found];
    existing.label = node.label;
    existing.name = std::move(node.name);
    existing.file_path = std::move(node.file_path);
    existing.line_start = node.line_start;
    existing.line_end = node.line_end;
    existing.properties.merge_from(node.properties);
    return existing.id;
  }
  // Id 0 asks for a fresh id from the shared counter.
  if (node.id == 0) node.id = next_id_.fetch_add(1, std::memory_order_relaxed);
  const size_t pos = nodes_.size();
  const uint64_t id = node.id;
  const uint32_t id_key = id_hash(id);
  by_qualified_name_.insert(hash, pos);
  // A repeated id is still indexed by name but not by id, and lookups by id then keep returning
  // the first node.
  if (by_id_.find(id_key, [&](size_t p) { return nodes_[p].id == id; })) {
    ids_unique_ = false;  // lookups by id keep finding the first
  } else {
    by_id_.insert(id_key, pos);
  }
  nodes_.push_back(std::move(node));
  return id;
}

// Returns either the slot that holds this source and target, or the first empty slot where it
// would go. The table must not be empty.
size_t CodeGraph::find_edge_slot(const EdgeIndex& index, uint64_t source, uint64_t target,
                                 uint64_t hash) const {
  const size_t mask = index.slots.size() - 1;
  const uint64_t tag = tag_of(hash);
  size_t i = hash & mask;
  while (true) {
    const uint64_t slot = index.slots[i];
    if (slot == 0) return i;
    if ((slot & ~kPositionMask) == tag) {
      const Edge& e = edges_[(slot & kPositionMask) - 1];
      if (e.source_id == source && e.target_id == target) return i;
    }
    i = (i + 1) & mask;
  }
}

// Adds the edge at `position` (not yet in the table), growing the table to
// keep it at most half full. Growth re-places the present entries from their
// edges; every entry moves a bounded number of times over the graph's life.
void CodeGraph::insert_indexed(EdgeIndex& index, size_t position) {
  if (position >= kPositionMask - 1) throw std::length_error("CodeGraph: too many edges to index");
  if ((index.entries + 1) * 2 > index.slots.size()) {
    // A new table starts at 16 slots, and each growth doubles it.
    size_t want = index.slots.empty() ? 16 : index.slots.size() * 2;
    std::vector<uint64_t> old = std::move(index.slots);
    index.slots.assign(want, 0);
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      const Edge& e = edges_[(slot & kPositionMask) - 1];
      const uint64_t h = edge_hash(e.source_id, e.target_id);
      // The entries are distinct, so probing the new table for each one lands on an empty slot.
      index.slots[find_edge_slot(index, e.source_id, e.target_id, h)] = slot;
    }
  }
  const Edge& e = edges_[position];
  const uint64_t h = edge_hash(e.source_id, e.target_id);
  index.slots[find_edge_slot(index, e.source_id, e.target_id, h)] = tag_of(h) | (position + 1);
  ++index.entries;
}

// Indexes edges of this type appended since `covered`, such as those from push_unindexed.
void CodeGraph::catch_up(EdgeIndex& index, EdgeType type) {
  for (size_t pos = index.covered; pos < edges_.size(); ++pos) {
    if (edges_[pos].edge_type == type) insert_indexed(index, pos);
  }
  index.covered = edges_.size();
}

void CodeGraph::reserve_nodes(size_t n) {
  nodes_.reserve(n);
  by_qualified_name_.reserve(n);
  by_id_.reserve(n);
}

void CodeGraph::reserve_edges(size_t n) { edges_.reserve(n); }

// new_ids is indexed by node position and needs one entry per node. Endpoints are translated
// first, while the old id table is still valid.
void CodeGraph::reassign_ids(const std::vector<uint64_t>& new_ids) {
  // Edge endpoints hold ids; each is looked up once in the old id table
  // before the table is rebuilt. A dangling endpoint (no node) keeps its id.
  for (Edge& e : edges_) {
    if (auto pos = find_by_id(e.source_id)) e.source_id = new_ids[*pos];
    if (auto pos = find_by_id(e.target_id)) e.target_id = new_ids[*pos];
  }
  by_id_.release();
  by_id_.reserve(nodes_.size());
  ids_unique_ = true;
  for (size_t pos = 0; pos < nodes_.size(); ++pos) {
    nodes_[pos].id = new_ids[pos];
    by_id_.insert(id_hash(new_ids[pos]), pos);
  }
  uint64_t next = 0;
  // The counter only grows. For example, new ids {3, 9} raise it to 10 if it was lower.
  for (uint64_t id : new_ids) next = std::max(next, id + 1);
  if (next > next_id_.load(std::memory_order_relaxed)) next_id_.store(next);
  // The duplicate index hashes endpoints: rebuilt lazily from scratch.
  for (EdgeIndex& index : edge_index_) index = EdgeIndex{};
  ++node_changes_;
}

// Positions stored in the tables stop being valid, so the tables and per-type counts are cleared.
std::vector<Edge> CodeGraph::release_edges() {
  for (EdgeIndex& index : edge_index_) index = EdgeIndex{};
  for (size_t& count : edges_of_type_) count = 0;
  return std::exchange(edges_, {});
}

std::vector<Node> CodeGraph::release_nodes() {
  by_qualified_name_.release();
  by_id_.release();
  ids_unique_ = true;
  ++node_changes_;
  return std::exchange(nodes_, {});
}

// Appends with no duplicate check; the type's table picks the edge up on the next add_edge of that
// type.
void CodeGraph::push_unindexed(uint64_t source, uint64_t target, EdgeType type) {
  Edge edge;
  edge.source_id = source;
  edge.target_id = target;
  edge.edge_type = type;
  edges_.push_back(std::move(edge));
  ++edges_of_type_[static_cast<size_t>(type)];
}

// Returns false for a duplicate of the same type, source and target. The stored edge keeps the
// higher confidence, counts an absent confidence as lower than any present one, and merges
// properties.
bool CodeGraph::add_edge(Edge edge) {
  const size_t t = static_cast<size_t>(edge.edge_type);
  EdgeIndex& index = edge_index_[t];
  if (index.covered < edges_.size()) catch_up(index, edge.edge_type);
  if (!index.slots.empty()) {
    const uint64_t h = edge_hash(edge.source_id, edge.target_id);
    const uint64_t slot = index.slots[find_edge_slot(index, edge.source_id, edge.target_id, h)];
    if (slot != 0) {
      Edge& stored = edges_[(slot & kPositionMask) - 1];
      if (!stored.confidence) {
        stored.confidence = edge.confidence;
      } else if (edge.confidence && *edge.confidence > *stored.confidence) {
        stored.confidence = edge.confidence;
      }
      stored.properties.merge_from(edge.properties);
      return false;
    }
  }
  edges_.push_back(std::move(edge));
  ++edges_of_type_[t];
  insert_indexed(index, edges_.size() - 1);
  index.covered = edges_.size();
  return true;
}

bool CodeGraph::set_node_property(std::string_view qualified_name, std::string key,
                                  std::string value) {
  // Returns false when no node has this qualified name.
  auto pos = find_by_qualified_name(qualified_name);
  if (!pos) return false;
  ++node_changes_;
  nodes_[*pos].properties.set(std::move(key), std::move(value));
  return true;
}

std::optional<size_t> CodeGraph::find_by_qualified_name(std::string_view qualified_name) const {
  return by_qualified_name_.find(name_hash(qualified_name), [&](size_t pos) {
    return nodes_[pos].qualified_name == qualified_name;
  });
}

std::optional<size_t> CodeGraph::find_by_id(uint64_t id) const {
  return by_id_.find(id_hash(id), [&](size_t pos) { return nodes_[pos].id == id; });
}

}  // namespace vexlin
