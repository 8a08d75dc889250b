#include "core/store/graph_writer.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/background_task.h"
#include "core/store/decimal_order.h"
#include "core/store/record_codec.h"
#include "core/store/table_io.h"

namespace vexlin {
namespace {

// A key and the position of the item (node, edge, group) it belongs to.
struct BatchEntry {
  std::string_view key;
  size_t index;
};

// Ascending key order; equal keys keep item order, so the later item is
// written last and its value is the one that stays.
void sort_batch(std::vector<BatchEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const BatchEntry& a, const BatchEntry& b) {
    int c = a.key.compare(b.key);
    return c < 0 || (c == 0 && a.index < b.index);
  });
}

// Many small keys packed into one buffer; no allocation per key.
class KeyArena {
 public:
  void reserve(size_t keys, size_t bytes) {
    ends_.reserve(keys);
    bytes_.reserve(bytes);
  }
  void append(std::string_view part) { bytes_.append(part); }
  void append_decimal(uint64_t v) {
    char buf[20];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    bytes_.append(buf, res.ptr);
  }
  void end_key() { ends_.push_back(bytes_.size()); }
  size_t size() const { return ends_.size(); }
  std::string_view key(size_t i) const {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  std::vector<BatchEntry> sorted_entries() const {
    std::vector<BatchEntry> entries;
    entries.reserve(size());
    for (size_t i = 0; i < size(); ++i) entries.push_back({key(i), i});
    sort_batch(entries);
    return entries;
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

// Node positions in the byte order of their qualified names: the "nodes"
// table's key order.
std::vector<BatchEntry> name_order(const std::vector<Node>& nodes) {
  std::vector<BatchEntry> entries;
  entries.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) entries.push_back({nodes[i].qualified_name, i});
  sort_batch(entries);
  return entries;
}

Status write_nodes(TableTarget& target, MDB_dbi dbi, const std::vector<Node>& nodes,
                   const std::vector<BatchEntry>& entries) {
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::string value;
  for (const BatchEntry& e : entries) {
    value.clear();
    encode_node(nodes[e.index], &value);
    VEXLIN_TRY_STATUS(writer.put(e.key, value));
  }
  return Status::ok_status();
}

// The key orders of the three node index tables. Sorting the keys of a
// million nodes costs more than putting them, and only the puts need the
// transaction's thread, so the sorts run on another thread: beside the last
// passes of an index run (NodeTableOrders), or else while this one writes the
// node table. Filled in place: entries view the arenas' bytes.
struct NodeIndexOrders {
  // "node_by_id". Over a dense id range (an index run's counter makes one)
  // the byte order of the decimal ids is a walk of the decimal trie
  // (decimal_order.h): the node positions in that order are enough, and
  // nothing is sorted. Far-away ids are sorted as texts.
  std::vector<uint32_t> by_dense_id;
  KeyArena id_keys;
  std::vector<BatchEntry> by_id;
  KeyArena label_keys;
  std::vector<BatchEntry> by_label;
  std::vector<BatchEntry> by_file;

  void sort(const std::vector<Node>& nodes) {
    if (!order_dense_ids(nodes)) {
      id_keys.reserve(nodes.size(), nodes.size() * 8);
      for (const Node& n : nodes) {
        id_keys.append_decimal(n.id);
        id_keys.end_key();
      }
      by_id = id_keys.sorted_entries();
    }
    size_t label_bytes = 0;
    for (const Node& n : nodes) label_bytes += 11 + n.name.size();
    label_keys.reserve(nodes.size(), label_bytes);
    for (const Node& n : nodes) {
      label_keys.append(label_text(n.label));
      label_keys.append("::");
      label_keys.append(n.name);
      label_keys.end_key();
    }
    by_label = label_keys.sorted_entries();
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].file_path) by_file.push_back({*nodes[i].file_path, i});
    }
    sort_batch(by_file);
  }

 private:
  // Fills by_dense_id when the ids allow it; false (and nothing filled)
  // otherwise.
  bool order_dense_ids(const std::vector<Node>& nodes) {
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    if (nodes.empty() || nodes.size() >= kNone) return false;
    uint64_t max_id = 0;
    for (const Node& n : nodes) max_id = std::max(max_id, n.id);
    if (max_id > (1ull << 31) || max_id > 4 * (nodes.size() + 1024)) return false;
    // Of nodes sharing an id the later one's name stays, as in the table.
    std::vector<uint32_t> position(max_id + 1, kNone);
    for (size_t i = 0; i < nodes.size(); ++i) position[nodes[i].id] = static_cast<uint32_t>(i);
    by_dense_id.reserve(nodes.size());
    for_each_id_in_text_order(max_id, /*colon_terminated=*/false, [&](uint64_t id) {
      if (position[id] != kNone) by_dense_id.push_back(position[id]);
    });
    return true;
  }
};

// "node_by_id" from node positions in key order, one per id.
Status write_dense_id_index(TableTarget& target, MDB_dbi dbi, const std::vector<Node>& nodes,
                            const std::vector<uint32_t>& positions) {
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  char key[20];
  for (uint32_t pos : positions) {
    const Node& node = nodes[pos];
    const char* end = std::to_chars(key, key + sizeof key, node.id).ptr;
    VEXLIN_TRY_STATUS(writer.put(std::string_view(key, end - key), node.qualified_name));
  }
  return Status::ok_status();
}

// Tables whose value is the node's qualified name ("node_by_id",
// "nodes_by_label").
Status write_name_index(TableTarget& target, MDB_dbi dbi, const std::vector<Node>& nodes,
                        const std::vector<BatchEntry>& entries) {
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Of equal keys (two Functions named main) only the last, in item
    // order, stays; putting the others first would only be replaced.
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    VEXLIN_TRY_STATUS(writer.put(entries[i].key, nodes[entries[i].index].qualified_name));
  }
  return Status::ok_status();
}

Status write_nodes_by_file(TableTarget& target, MDB_dbi dbi, const std::vector<Node>& nodes,
                           const std::vector<BatchEntry>& entries) {
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::vector<std::string_view> names;
  std::string value;
  for (size_t begin = 0; begin < entries.size();) {
    size_t end = begin;
    names.clear();
    while (end < entries.size() && entries[end].key == entries[begin].key) {
      names.push_back(nodes[entries[end].index].qualified_name);
      ++end;
    }
    value.clear();
    encode_text_list(names, &value);
    VEXLIN_TRY_STATUS(writer.put(entries[begin].key, value));
    begin = end;
  }
  return Status::ok_status();
}

Status write_index_tables(TableTarget& target, const TableHandles& tables,
                          const std::vector<Node>& nodes, const NodeIndexOrders& orders) {
  if (!orders.by_dense_id.empty()) {
    VEXLIN_TRY_STATUS(
        write_dense_id_index(target, tables[kNodeByIdTable], nodes, orders.by_dense_id));
  } else {
    VEXLIN_TRY_STATUS(write_name_index(target, tables[kNodeByIdTable], nodes, orders.by_id));
  }
  VEXLIN_TRY_STATUS(write_name_index(target, tables[kNodesByLabelTable], nodes, orders.by_label));
  return write_nodes_by_file(target, tables[kNodesByFileTable], nodes, orders.by_file);
}

}  // namespace

struct NodeTableOrders::Impl {
  const Node* nodes = nullptr;  // the vector's elements they were made from
  size_t count = 0;
  uint64_t changes = 0;
  std::vector<BatchEntry> by_name;
  NodeIndexOrders indexes;

  bool made_from(const std::vector<Node>& n) const {
    return n.data() == nodes && n.size() == count;
  }
};

NodeTableOrders::NodeTableOrders() = default;
NodeTableOrders::~NodeTableOrders() = default;
NodeTableOrders::NodeTableOrders(NodeTableOrders&&) noexcept = default;
NodeTableOrders& NodeTableOrders::operator=(NodeTableOrders&&) noexcept = default;

NodeTableOrders NodeTableOrders::sort(const CodeGraph& graph) {
  NodeTableOrders orders;
  try {
    auto impl = std::make_unique<Impl>();
    const std::vector<Node>& nodes = graph.nodes();
    impl->nodes = nodes.data();
    impl->count = nodes.size();
    impl->changes = graph.node_changes();
    impl->by_name = name_order(nodes);
    impl->indexes.sort(nodes);
    orders.impl_ = std::move(impl);
  } catch (const std::bad_alloc&) {
    // The write sorts for itself.
  }
  return orders;
}

bool NodeTableOrders::current_for(const CodeGraph& graph) const {
  return impl_ != nullptr && impl_->changes == graph.node_changes() &&
         impl_->made_from(graph.nodes());
}

namespace {

Status write_node_tables(TableTarget& target, const TableHandles& tables,
                         const std::vector<Node>& nodes, const NodeTableOrders::Impl* sorted) {
  if (sorted != nullptr && sorted->made_from(nodes)) {
    VEXLIN_TRY_STATUS(write_nodes(target, tables[kNodesTable], nodes, sorted->by_name));
    return write_index_tables(target, tables, nodes, sorted->indexes);
  }
  NodeIndexOrders orders;
  bool sort_failed = false;
  std::thread sorter;
  try {
    sorter = std::thread([&] {
      try {
        orders.sort(nodes);
      } catch (...) {
        sort_failed = true;
      }
    });
  } catch (...) {
    orders.sort(nodes);  // no thread to spare
  }
  // Nothing may leave this scope while the sorter runs (a thread destroyed
  // unjoined ends the process), so running out of memory becomes a status.
  Status status = [&]() -> Status {
    try {
      return write_nodes(target, tables[kNodesTable], nodes, name_order(nodes));
    } catch (const std::bad_alloc&) {
      return os_store_error(ENOMEM);
    }
  }();
  if (sorter.joinable()) sorter.join();
  VEXLIN_TRY_STATUS(status);
  if (sort_failed) return os_store_error(ENOMEM);
  return write_index_tables(target, tables, nodes, orders);
}

Status write_edges(TableTarget& target, MDB_dbi dbi, const std::vector<Edge>& edges,
                   const KeyArena& edge_keys) {
  std::vector<BatchEntry> entries = edge_keys.sorted_entries();
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::string value;
  for (const BatchEntry& e : entries) {
    value.clear();
    encode_edge(edges[e.index], &value);
    VEXLIN_TRY_STATUS(writer.put(e.key, value));
  }
  return Status::ok_status();
}

// "edges_by_source" / "edges_by_target": per node id (decimal), the keys of
// its edges in graph order. end_of(edge) picks the source or the target.
template <class EndOf>
Status write_edge_lists(TableTarget& target, MDB_dbi dbi, const std::vector<Edge>& edges,
                        const KeyArena& edge_keys, EndOf end_of) {
  struct Incidence {
    uint64_t node;
    size_t edge;
  };
  std::vector<Incidence> incidences;
  incidences.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) incidences.push_back({end_of(edges[i]), i});
  std::sort(incidences.begin(), incidences.end(), [](const Incidence& a, const Incidence& b) {
    return a.node < b.node || (a.node == b.node && a.edge < b.edge);
  });
  // One group per node; the stored key order is the decimal text's order.
  std::vector<size_t> group_begin;
  KeyArena group_keys;
  for (size_t i = 0; i < incidences.size(); ++i) {
    if (i == 0 || incidences[i].node != incidences[i - 1].node) {
      group_begin.push_back(i);
      group_keys.append_decimal(incidences[i].node);
      group_keys.end_key();
    }
  }
  group_begin.push_back(incidences.size());
  std::vector<BatchEntry> groups = group_keys.sorted_entries();
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::vector<std::string_view> keys;
  std::string value;
  for (const BatchEntry& g : groups) {
    keys.clear();
    for (size_t i = group_begin[g.index]; i < group_begin[g.index + 1]; ++i) {
      keys.push_back(edge_keys.key(incidences[i].edge));
    }
    value.clear();
    encode_text_list(keys, &value);
    VEXLIN_TRY_STATUS(writer.put(g.key, value));
  }
  return Status::ok_status();
}

// --- Edges over a dense id range ---------------------------------------
//
// When every id an edge names is small (at most a few times the number of
// nodes and edges, as the pipeline's counter makes them), the edge tables are
// written without sorting any text:
//   * edges are bucketed by source id with a stable counting sort, so each
//     bucket is that source's edges in graph order: the "edges_by_source"
//     list, emitted in the pre-order of the ids (decimal_order.h);
//   * within a bucket, sorting by (rank of "target:", rank of the type text)
//     and visiting the buckets in the post-order of "source:" gives the exact
//     byte order of the "edges" keys;
//   * the same counting sort by target gives "edges_by_target".
// Keys are formatted on the fly into small buffers; no key text is kept.

constexpr uint64_t kMaxDenseId = (1ull << 31) - 1;

bool ids_are_dense(const std::vector<Edge>& edges, uint64_t* max_id) {
  uint64_t max = 0;
  for (const Edge& e : edges) max = std::max({max, e.source_id, e.target_id});
  *max_id = max;
  return max <= kMaxDenseId && max <= 4 * (edges.size() + 1024) && edges.size() < (1ull << 32) - 1;
}

// Position of each type's constant text in byte order.
std::array<uint8_t, kEdgeTypeCount> type_text_ranks() {
  std::array<uint8_t, kEdgeTypeCount> by_text;
  for (uint32_t t = 0; t < kEdgeTypeCount; ++t) by_text[t] = static_cast<uint8_t>(t);
  std::sort(by_text.begin(), by_text.end(), [](uint8_t a, uint8_t b) {
    return edge_type_constant(static_cast<EdgeType>(a)) <
           edge_type_constant(static_cast<EdgeType>(b));
  });
  std::array<uint8_t, kEdgeTypeCount> rank{};
  for (uint32_t i = 0; i < kEdgeTypeCount; ++i) rank[by_text[i]] = static_cast<uint8_t>(i);
  return rank;
}

// The edges as the dense path works on them: 24 bytes each instead of an
// Edge's 64, so that an index run can free its Edge vector before the
// database's pages pile up. Edges with properties (rare) keep a full copy on
// the side, which encodes them.
struct EdgeRec {
  uint32_t source_id;
  uint32_t target_id;
  double confidence;
  uint32_t with_properties;  // 0: none; else 1 + index into CompactEdges::full
  uint8_t edge_type;         // EdgeType position
  bool has_confidence;
};
static_assert(sizeof(EdgeRec) == 24);

struct CompactEdges {
  std::vector<EdgeRec> recs;
  std::vector<Edge> full;
};

// Ids must be dense (below 2^31). With release (the same vector as edges),
// edges with properties are moved instead of copied.
CompactEdges compact_edges(const std::vector<Edge>& edges, std::vector<Edge>* release) {
  CompactEdges c;
  c.recs.reserve(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    EdgeRec r{static_cast<uint32_t>(e.source_id), static_cast<uint32_t>(e.target_id),
              e.confidence.value_or(0.0),         0,
              static_cast<uint8_t>(e.edge_type),  e.confidence.has_value()};
    if (!e.properties.empty()) {
      c.full.push_back(release != nullptr ? std::move((*release)[i]) : e);
      r.with_properties = static_cast<uint32_t>(c.full.size());
    }
    c.recs.push_back(r);
  }
  return c;
}

// Edges without properties (most) are encoded from their compact fields,
// without building an Edge.
void encode_rec(const CompactEdges& c, const EdgeRec& r, std::string* out) {
  if (r.with_properties != 0) {
    encode_edge(c.full[r.with_properties - 1], out);
    return;
  }
  encode_plain_edge(r.source_id, r.target_id, static_cast<EdgeType>(r.edge_type),
                    r.has_confidence ? std::optional<double>(r.confidence) : std::nullopt, out);
}

// Edges grouped by one end's id with a stable counting sort: for the id v,
// a value per edge (value_of(position, edge)), in graph order, at
// values[begin[v] .. begin[v + 1]).
template <class T>
struct GroupedById {
  std::vector<uint32_t> begin;
  std::vector<T> values;
};

template <class T, class IdOf, class ValueOf>
GroupedById<T> group_by_id(const std::vector<EdgeRec>& edges, uint64_t max_id, IdOf id_of,
                           ValueOf value_of) {
  GroupedById<T> g;
  g.begin.assign(max_id + 2, 0);
  for (const EdgeRec& e : edges) ++g.begin[id_of(e) + 1];
  for (uint64_t v = 1; v < g.begin.size(); ++v) g.begin[v] += g.begin[v - 1];
  g.values.resize(edges.size());
  std::vector<uint32_t> fill(g.begin.begin(), g.begin.end() - 1);
  for (size_t i = 0; i < edges.size(); ++i)
    g.values[fill[id_of(edges[i])]++] = value_of(i, edges[i]);
  return g;
}

// Edge positions grouped by source.
using Buckets = GroupedById<uint32_t>;

// The decimal text of every id 0..max, formatted once: each id is written
// into three keys per edge it ends.
class IdTexts {
 public:
  explicit IdTexts(uint64_t max) : text_((max + 1) * kWidth), length_(max + 1) {
    for (uint64_t id = 0; id <= max; ++id) {
      char* out = &text_[id * kWidth];
      length_[id] = static_cast<uint8_t>(std::to_chars(out, out + kWidth, id).ptr - out);
    }
  }
  std::string_view operator[](uint64_t id) const {
    return std::string_view(&text_[id * kWidth], length_[id]);
  }

 private:
  static constexpr size_t kWidth = 10;  // ids here stay below 2^31
  std::vector<char> text_;
  std::vector<uint8_t> length_;
};

// Writes "source:target:TYPE" into out; at most 10 + 1 + 10 + 1 + 15 bytes.
size_t format_edge_key(const EdgeRec& e, const IdTexts& ids, char* out) {
  char* p = out;
  for (std::string_view part :
       {ids[e.source_id], std::string_view(":"), ids[e.target_id], std::string_view(":"),
        edge_type_constant(static_cast<EdgeType>(e.edge_type))}) {
    std::memcpy(p, part.data(), part.size());
    p += part.size();
  }
  return static_cast<size_t>(p - out);
}
constexpr size_t kMaxEdgeKey = 64;

// One table's lists in compact form: for each id, the far ends and types of
// its edges, each packed as (far id << 8) | type. Built with one sequential
// pass over the edges, so encoding the lists never chases edges scattered in
// memory.
using PackedLists = GroupedById<uint64_t>;

template <class NearOf, class FarOf>
PackedLists pack_lists(const std::vector<EdgeRec>& edges, uint64_t max_id, NearOf near_of,
                       FarOf far_of) {
  return group_by_id<uint64_t>(edges, max_id, near_of, [&](size_t, const EdgeRec& e) {
    return (static_cast<uint64_t>(far_of(e)) << 8) | static_cast<uint64_t>(e.edge_type);
  });
}

// Appends the "edges_by_source" (far end = target) or "edges_by_target"
// (far end = source) value of one id: the keys of its edges in graph order.
void encode_edge_list(const PackedLists& lists, const IdTexts& ids, uint64_t id, bool by_target,
                      std::string* out) {
  const uint32_t first = lists.begin[id], last = lists.begin[id + 1];
  const std::string_view near = ids[id];
  append_u64_le(last - first, out);
  for (uint32_t i = first; i < last; ++i) {
    const std::string_view far = ids[lists.values[i] >> 8];
    const std::string_view type = edge_type_constant(static_cast<EdgeType>(lists.values[i] & 0xff));
    const std::string_view source = by_target ? far : near;
    const std::string_view target = by_target ? near : far;
    append_u64_le(source.size() + target.size() + type.size() + 2, out);
    out->append(source).append(1, ':').append(target).append(1, ':').append(type);
  }
}

// Chunks of encoded entries on their way from an encoding thread to the
// thread that owns the transaction: only LMDB's puts need that thread, and
// encoding an entry costs about half as much as putting it. At most
// kMaxReady chunks of about kChunkBytes wait at a time: with two encoders,
// a few tens of megabytes at the peak of the write.
template <class Chunk>
class ChunkQueue {
 public:
  static constexpr size_t kMaxReady = 8;

  // Encoding side: hands a chunk over, waiting for room; false once the
  // writer has stopped.
  bool publish(Chunk& chunk) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ready_.size() < kMaxReady || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(chunk));
    cv_.notify_all();
    return true;
  }

  // Encoding side, last of all; failed when it ran out of memory.
  void finish(bool failed) {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    failed_ = failed;
    cv_.notify_all();
  }

  // Runs change() under the lock and wakes the writer.
  template <class Change>
  void signal(Change change) {
    std::lock_guard<std::mutex> lock(mu_);
    change();
    cv_.notify_all();
  }

  // Writing side: a ready chunk, if any, without waiting.
  std::optional<Chunk> try_next() {
    std::lock_guard<std::mutex> lock(mu_);
    return pop_locked();
  }

  // Writing side: the next chunk, waiting for it; none once the encoder has
  // finished and every chunk was handed out. Fails when it ran out of memory.
  Result<std::optional<Chunk>> next() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (failed_) return os_store_error(ENOMEM);
    return pop_locked();
  }

  // Writing side: the next chunk, waiting for one, unless the encoder has
  // finished or give_up() holds (checked under the lock): then none.
  template <class GiveUp>
  std::optional<Chunk> next_unless(GiveUp give_up) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty() || done_ || give_up(); });
    if (done_ || give_up()) return std::nullopt;
    return pop_locked();
  }

  // Writing side: no more chunks are wanted; a waiting encoder gives up.
  void stop() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

 private:
  std::optional<Chunk> pop_locked() {
    if (ready_.empty()) return std::nullopt;
    Chunk c = std::move(ready_.front());
    ready_.pop_front();
    cv_.notify_all();
    return c;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> ready_;
  bool stop_ = false;
  bool done_ = false;
  bool failed_ = false;
};

constexpr size_t kChunkBytes = 1 << 20;

// An encoding thread and the queue it fills. Once destroyed, the thread has
// ended and reads nothing more.
template <class Chunk>
class EncoderThread {
 public:
  EncoderThread() = default;
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;
  ~EncoderThread() {
    queue_.stop();
    join();
  }

  // Runs encode(publish) on a thread of its own, where publish(chunk) hands
  // a chunk to the queue and answers false once the writer has stopped. False
  // when no thread can be had: the caller then encodes on its own thread.
  template <class Encode>
  bool start(Encode encode) {
    try {
      thread_ = std::thread([this, encode = std::move(encode)]() mutable {
        bool failed = false;
        try {
          encode([this](Chunk& chunk) { return queue_.publish(chunk); });
        } catch (...) {
          failed = true;
        }
        queue_.finish(failed);
      });
    } catch (...) {
      return false;
    }
    return true;
  }

  ChunkQueue<Chunk>& queue() { return queue_; }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  ChunkQueue<Chunk> queue_;
  std::thread thread_;
};

// The "edges" table's entries in key order: sources in the order of
// "source:", and each source's edges by (rank of "target:", rank of the
// type text).
struct EdgeChunk {
  std::string keys;
  std::vector<size_t> key_ends;  // key i is keys[key_ends[i-1] .. key_ends[i])
  std::string values;
  std::vector<size_t> value_ends;
};

// Encodes the whole "edges" table in key order into chunks of at least
// chunk_bytes (the last may be smaller), handing each to emit(chunk), which
// answers false to stop. False when stopped.
template <class Emit>
bool encode_edge_table(const CompactEdges& compact, uint64_t max_id, const IdTexts& ids,
                       size_t chunk_bytes, Emit emit) {
  const std::vector<EdgeRec>& edges = compact.recs;
  const Buckets by_source = group_by_id<uint32_t>(
      edges, max_id, [](const EdgeRec& e) { return e.source_id; },
      [](size_t i, const EdgeRec&) { return static_cast<uint32_t>(i); });
  const std::vector<uint32_t> target_rank = colon_ranks(max_id);
  const std::array<uint8_t, kEdgeTypeCount> type_rank = type_text_ranks();
  auto rank_within_source = [&](uint32_t i) {
    const EdgeRec& e = edges[i];
    return (static_cast<uint64_t>(target_rank[e.target_id]) << 8) |
           type_rank[static_cast<size_t>(e.edge_type)];
  };
  EdgeChunk chunk;
  bool open = true;
  std::vector<std::pair<uint64_t, uint32_t>> group;
  for_each_id_in_text_order(max_id, /*colon_terminated=*/true, [&](uint64_t id) {
    const uint32_t first = by_source.begin[id], last = by_source.begin[id + 1];
    if (!open || first == last) return;
    group.clear();
    for (uint32_t i = first; i < last; ++i) {
      group.emplace_back(rank_within_source(by_source.values[i]), by_source.values[i]);
    }
    // Stable on position: a graph never repeats a key, but if it did the
    // later edge would be written last and stay.
    std::sort(group.begin(), group.end());
    for (const auto& [rank, i] : group) {
      char key[kMaxEdgeKey];
      chunk.keys.append(key, format_edge_key(edges[i], ids, key));
      chunk.key_ends.push_back(chunk.keys.size());
      encode_rec(compact, edges[i], &chunk.values);
      chunk.value_ends.push_back(chunk.values.size());
    }
    if (chunk.keys.size() + chunk.values.size() >= chunk_bytes) {
      open = emit(chunk);
      chunk = EdgeChunk{};
    }
  });
  return open && (chunk.key_ends.empty() || emit(chunk));
}

// Encodes the "edges" table on a thread of its own while the caller puts.
class EdgeEncoder {
 public:
  EdgeEncoder(const CompactEdges& compact, uint64_t max_id, const IdTexts& ids)
      : compact_(compact), max_id_(max_id), ids_(ids) {
    threaded_ = encoder_.start(
        [this](auto publish) { encode_edge_table(compact_, max_id_, ids_, kChunkBytes, publish); });
  }

  // Hands every chunk to put_chunk(chunk) -> Status, in key order, on this
  // thread. Once it returns, the edges are no longer read.
  template <class PutChunk>
  Status write(PutChunk put_chunk) {
    if (!threaded_) {
      Status status;
      encode_edge_table(compact_, max_id_, ids_, kChunkBytes, [&](EdgeChunk& chunk) {
        status = put_chunk(chunk);
        return status.ok();
      });
      return status;
    }
    for (;;) {
      VEXLIN_ASSIGN_OR_RETURN(std::optional<EdgeChunk> chunk, encoder_.queue().next());
      if (!chunk) break;
      VEXLIN_TRY_STATUS(put_chunk(*chunk));
    }
    encoder_.join();
    return Status::ok_status();
  }

 private:
  const CompactEdges& compact_;
  const uint64_t max_id_;
  const IdTexts& ids_;
  bool threaded_ = false;
  EncoderThread<EdgeChunk> encoder_;  // last: stopped before the rest goes
};

Status put_edge_chunk(TableWriter& writer, const EdgeChunk& chunk) {
  const std::string_view keys(chunk.keys), values(chunk.values);
  size_t key_begin = 0, value_begin = 0;
  for (size_t i = 0; i < chunk.key_ends.size(); ++i) {
    VEXLIN_TRY_STATUS(writer.put(keys.substr(key_begin, chunk.key_ends[i] - key_begin),
                                 values.substr(value_begin, chunk.value_ends[i] - value_begin)));
    key_begin = chunk.key_ends[i];
    value_begin = chunk.value_ends[i];
  }
  return Status::ok_status();
}

// The two edge-list tables hold as many bytes as the edge table and cost as
// much to encode. A second encoding thread makes them, in the key order of
// each table, while this thread writes the "edges" table and puts every
// list chunk that is ready in between.
class ListEncoder {
 public:
  struct Chunk {
    bool by_target = false;
    std::vector<uint64_t> ids;
    std::vector<size_t> ends;  // value i is values[ends[i-1] .. ends[i])
    std::string values;
  };

  ListEncoder(const std::vector<EdgeRec>& edges, uint64_t max_id, const IdTexts& ids)
      : edges_(edges), max_id_(max_id), ids_(ids) {
    threaded_ = encoder_.start([this](auto publish) {
      if (encode_table(false, kChunkBytes, publish)) encode_table(true, kChunkBytes, publish);
    });
  }

  // Without a thread the edges are read until the last list is encoded.
  bool can_release_edges() const { return threaded_; }

  // The next chunk, waiting for one, while the encoder still reads the
  // edges; none once it no longer does (both tables packed) or has stopped.
  // The caller must put what this hands out: the encoder may be waiting for
  // room in the queue before it gets to the last packing.
  std::optional<Chunk> next_while_edges_used() {
    if (!threaded_) return std::nullopt;
    return encoder_.queue().next_unless([&] { return edges_unused_; });
  }

  // A ready chunk, if any, without waiting.
  std::optional<Chunk> try_next() { return encoder_.queue().try_next(); }

  // The next chunk, waiting for it; none once every list was handed out.
  // Fails when the encoding thread ran out of memory.
  Result<std::optional<Chunk>> next() {
    if (!threaded_) return encode_inline();
    return encoder_.queue().next();
  }

 private:
  PackedLists pack(bool by_target) const {
    if (by_target) {
      return pack_lists(
          edges_, max_id_, [](const EdgeRec& e) { return e.target_id; },
          [](const EdgeRec& e) { return e.source_id; });
    }
    return pack_lists(
        edges_, max_id_, [](const EdgeRec& e) { return e.source_id; },
        [](const EdgeRec& e) { return e.target_id; });
  }

  // Encodes one table's lists in key order into chunks of at least
  // chunk_bytes (the last may be smaller), handing each to emit(chunk),
  // which answers false to stop. False when stopped.
  template <class Emit>
  bool encode_table(bool by_target, size_t chunk_bytes, Emit emit) {
    const PackedLists lists = pack(by_target);
    if (by_target) encoder_.queue().signal([this] { edges_unused_ = true; });
    Chunk chunk;
    chunk.by_target = by_target;
    bool open = true;
    for_each_id_in_text_order(max_id_, /*colon_terminated=*/false, [&](uint64_t id) {
      if (!open || lists.begin[id] == lists.begin[id + 1]) return;
      encode_edge_list(lists, ids_, id, by_target, &chunk.values);
      chunk.ids.push_back(id);
      chunk.ends.push_back(chunk.values.size());
      if (chunk.values.size() >= chunk_bytes) {
        open = emit(chunk);
        chunk = Chunk{};
        chunk.by_target = by_target;
      }
    });
    return open && (chunk.ids.empty() || emit(chunk));
  }

  // Without a thread: one table's lists at a time, as one chunk each.
  Result<std::optional<Chunk>> encode_inline() {
    if (inline_step_ >= 2) return std::optional<Chunk>();
    const bool by_target = inline_step_++ == 1;
    Chunk whole;
    whole.by_target = by_target;
    encode_table(by_target, std::numeric_limits<size_t>::max(), [&](Chunk& chunk) {
      whole = std::move(chunk);
      return true;
    });
    return std::optional<Chunk>(std::move(whole));
  }

  const std::vector<EdgeRec>& edges_;
  const uint64_t max_id_;
  const IdTexts& ids_;
  bool edges_unused_ = false;  // guarded by the queue's lock
  bool threaded_ = false;
  int inline_step_ = 0;
  EncoderThread<Chunk> encoder_;  // last: stopped before the rest goes
};

struct ListWriters {
  TableWriter by_source;
  TableWriter by_target;

  Status put(const ListEncoder::Chunk& chunk, const IdTexts& ids) {
    TableWriter& writer = chunk.by_target ? by_target : by_source;
    size_t begin = 0;
    for (size_t i = 0; i < chunk.ids.size(); ++i) {
      VEXLIN_TRY_STATUS(writer.put(
          ids[chunk.ids[i]], std::string_view(chunk.values).substr(begin, chunk.ends[i] - begin)));
      begin = chunk.ends[i];
    }
    return Status::ok_status();
  }
};

Status write_edge_tables_dense(TableTarget& target, const TableHandles& tables,
                               CompactEdges compact, uint64_t max_id) {
  const IdTexts ids(max_id);
  std::optional<EdgeEncoder> edge_chunks(std::in_place, compact, max_id, ids);
  ListEncoder lists(compact.recs, max_id, ids);
  VEXLIN_ASSIGN_OR_RETURN(TableWriter edge_writer, target.open(tables[kEdgesTable]));
  VEXLIN_ASSIGN_OR_RETURN(TableWriter source_writer, target.open(tables[kEdgesBySourceTable]));
  VEXLIN_ASSIGN_OR_RETURN(TableWriter target_writer, target.open(tables[kEdgesByTargetTable]));
  ListWriters list_writers{std::move(source_writer), std::move(target_writer)};
  auto put_chunk_and_ready_lists = [&](const EdgeChunk& chunk) -> Status {
    VEXLIN_TRY_STATUS(put_edge_chunk(edge_writer, chunk));
    while (std::optional<ListEncoder::Chunk> ready = lists.try_next()) {
      VEXLIN_TRY_STATUS(list_writers.put(*ready, ids));
    }
    return Status::ok_status();
  };
  VEXLIN_TRY_STATUS(edge_chunks->write(put_chunk_and_ready_lists));
  edge_chunks.reset();
  // What is left are the lists, which the list encoder makes from its own
  // compact arrays: the edges can go before the rest of the pages are added.
  if (lists.can_release_edges()) {
    while (std::optional<ListEncoder::Chunk> chunk = lists.next_while_edges_used()) {
      VEXLIN_TRY_STATUS(list_writers.put(*chunk, ids));
    }
    compact = CompactEdges{};
  }
  for (;;) {
    VEXLIN_ASSIGN_OR_RETURN(std::optional<ListEncoder::Chunk> chunk, lists.next());
    if (!chunk) return Status::ok_status();
    VEXLIN_TRY_STATUS(list_writers.put(*chunk, ids));
  }
}

}  // namespace

Status write_graph_tables(TableTarget& target, const TableHandles& tables,
                          const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                          std::vector<Edge>* release_edges, std::vector<Node>* release_nodes,
                          NodeTableOrders* orders) {
  // The node tables come first; a released node vector is then freed while
  // the edge tables add their pages, which would otherwise pile up on top of
  // every node record. Freeing a million nodes takes a while, so another
  // thread does it beside the edge tables.
  BackgroundTask release;
  auto write_nodes_then_release = [&]() -> Status {
    VEXLIN_TRY_STATUS(
        write_node_tables(target, tables, nodes, orders != nullptr ? orders->impl() : nullptr));
    if (release_nodes != nullptr) {
      NodeTableOrders spent_orders;
      if (orders != nullptr) spent_orders = std::move(*orders);
      release.start([released = std::exchange(*release_nodes, {}),
                     spent_orders = std::move(spent_orders)]() mutable {
        spent_orders = NodeTableOrders();
        // Node texts were made on the extraction threads, whose arenas keep
        // what is freed; hand it back too. Worth its milliseconds only for
        // a large graph.
        constexpr size_t kTrimAboveNodes = 20'000;
        const size_t count = released.size();
        std::vector<Node>().swap(released);
        if (count > kTrimAboveNodes) malloc_trim(0);
      });
    }
    return Status::ok_status();
  };
  uint64_t max_id = 0;
  if (ids_are_dense(edges, &max_id)) {
    // Compacted first, so that a released Edge vector is gone before any page
    // is added.
    CompactEdges compact = compact_edges(edges, release_edges);
    if (release_edges != nullptr) std::vector<Edge>().swap(*release_edges);
    // The encoders start after the node tables: started before, their
    // queues and arrays would add to the peak while the node pages pile up.
    VEXLIN_TRY_STATUS(write_nodes_then_release());
    return write_edge_tables_dense(target, tables, std::move(compact), max_id);
  }

  VEXLIN_TRY_STATUS(write_nodes_then_release());

  // Sparse ids (far beyond the graph's size): sort the key texts themselves.
  KeyArena edge_keys;
  edge_keys.reserve(edges.size(), edges.size() * 24);
  for (const Edge& e : edges) {
    edge_keys.append_decimal(e.source_id);
    edge_keys.append(":");
    edge_keys.append_decimal(e.target_id);
    edge_keys.append(":");
    edge_keys.append(edge_type_constant(e.edge_type));
    edge_keys.end_key();
  }
  VEXLIN_TRY_STATUS(write_edges(target, tables[kEdgesTable], edges, edge_keys));
  VEXLIN_TRY_STATUS(write_edge_lists(target, tables[kEdgesBySourceTable], edges, edge_keys,
                                     [](const Edge& e) { return e.source_id; }));
  VEXLIN_TRY_STATUS(write_edge_lists(target, tables[kEdgesByTargetTable], edges, edge_keys,
                                     [](const Edge& e) { return e.target_id; }));
  return Status::ok_status();
}

uint64_t estimate_graph_bytes(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
  // Per entry: the value, its key, and LMDB's node header and page slack.
  constexpr uint64_t kEntryOverhead = 48;
  uint64_t total = 0;
  for (const Node& n : nodes) {
    const uint64_t qn = n.qualified_name.size();
    total += encoded_node_size(n) + qn;                      // nodes
    total += 20 + qn;                                        // node_by_id
    total += 11 + n.name.size() + qn;                        // nodes_by_label
    if (n.file_path) total += n.file_path->size() + 8 + qn;  // nodes_by_file
    total += 4 * kEntryOverhead;
  }
  for (const Edge& e : edges) {
    constexpr uint64_t kKey = 8 + 56;  // edge key text with its length prefix
    total += encoded_edge_size(e) + kKey + 2 * (kKey + 20) + 3 * kEntryOverhead;
  }
  return total;
}

}  // namespace vexlin
