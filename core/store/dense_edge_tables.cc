#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/chunk_queue.h"
#include "core/store/decimal_order.h"
#include "core/store/edge_tables.h"
#include "core/store/lmdb_env.h"

namespace vexlin {
namespace {

// Chunks of about this many bytes go from the encoding threads to the
// thread that puts them. At most ChunkQueue::kMaxReady wait per encoder:
// with two encoders, a few tens of megabytes at the peak of the write.
constexpr size_t kChunkBytes = 1 << 20;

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
      std::optional<EdgeChunk> chunk;
      if (!encoder_.queue().next(&chunk)) return os_store_error(ENOMEM);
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
    std::optional<Chunk> chunk;
    if (!encoder_.queue().next(&chunk)) return os_store_error(ENOMEM);
    return chunk;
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

}  // namespace

Status write_dense_edge_tables(TableTarget& target, const TableHandles& tables,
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

}  // namespace vexlin
