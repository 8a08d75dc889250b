// Store operations over the nine tables. Each operation runs in a transaction
// of its own; table handles are opened once by open() and reused (LMDB keeps
// them valid for the life of the environment).
#include "core/store/store.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/base/text.h"
#include "core/store/bulk_load.h"
#include "core/store/graph_writer.h"
#include "core/store/lmdb_env.h"
#include "core/store/record_codec.h"
#include "core/store/schema.h"
#include "core/store/table_io.h"

namespace vexlin {

// Holds the open Database and the table handles for one Store. Every operation below reaches the
// file through write() or read().
class Store::Impl {
 public:
  Impl(std::string path, Database db, TableHandles tables)
      : path_(std::move(path)), db_(std::move(db)), tables_(tables) {}

  const std::string& path() const { return path_; }
  const Database& db() const { return db_; }
  // tables_ is indexed by TableId, such as kNodesTable or kEdgesTable.
  MDB_dbi table(TableId id) const { return tables_[id]; }
  const TableHandles& tables() const { return tables_; }

  // Runs fill in one write transaction and commits it. When the memory map
  // turns out too small, the transaction is abandoned, the map doubled and
  // the whole write run again, so the file has no size cap.
  template <class Fill>
  Status write(Fill fill) {
    // Done once, before the first attempt, not on each retry.
    VEXLIN_TRY_STATUS(db_.prepare_write());
    for (;;) {
      VEXLIN_ASSIGN_OR_RETURN(Txn txn, Txn::begin(db_, /*read_only=*/false));
      Status status = fill(txn);
      if (status.ok()) status = txn.commit();
      // Returns on success, or on any failure other than a full map. Only a full map, whether
      // reported by fill or by commit, leads to another attempt. Before the retry, the failed
      // transaction is moved into a scoped local so its destructor runs before grow_map.
      if (status.ok() || !txn.map_full()) return status;
      { Txn abandoned = std::move(txn); }
      VEXLIN_TRY_STATUS(db_.grow_map());
    }
  }

  // A read-only transaction; callers hold it for one operation, or StoreSnapshot holds it for the
  // snapshot's life.
  Result<Txn> read() const { return Txn::begin(db_, /*read_only=*/true); }

  Database& mutable_db() { return db_; }

 private:
  std::string path_;
  Database db_;
  TableHandles tables_;
};

namespace {

// An absent key yields an empty optional. A present value that fails to decode yields the decode
// error, never none.
Result<std::optional<Node>> get_node_in(const Txn& txn, MDB_dbi nodes, std::string_view name) {
  VEXLIN_ASSIGN_OR_RETURN(auto raw, table_get(txn, nodes, name));
  if (!raw) return std::optional<Node>();
  VEXLIN_ASSIGN_OR_RETURN(Node node, decode_node(*raw));
  return std::optional<Node>(std::move(node));
}

// The qualified name filed under an id, as a view into the snapshot.
Result<std::optional<std::string_view>> name_of_id(const Txn& txn, MDB_dbi node_by_id,
                                                   uint64_t id) {
  // The returned view points into the transaction's data, so it is usable only while txn lives. A
  // stored name that is not valid UTF-8 fails as a store error.
  VEXLIN_ASSIGN_OR_RETURN(auto raw, table_get(txn, node_by_id, IdKey(id).text()));
  if (!raw) return raw;
  if (auto err = check_utf8(*raw)) {
    return EngineError::store("string is not valid utf8: " + err->description());
  }
  return raw;
}

}  // namespace

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store> Store::open_file(const std::string& path, bool check_seal, SealForm seal_form,
                               Durability durability) {
  VEXLIN_ASSIGN_OR_RETURN(Database db, Database::open(path, check_seal, seal_form, durability));
  VEXLIN_ASSIGN_OR_RETURN(TableHandles tables, open_tables(db));
  // Only when Database reports the file was empty is its parent directory synced after the tables
  // are opened.
  if (db.was_empty()) db.sync_parent_directory();
  return Store(std::make_unique<Impl>(path, std::move(db), tables));
}

Result<Store> Store::open(const std::string& path, SealForm seal_form, Durability durability) {
  return open_file(path, true, seal_form, durability);
}

Result<Store> Store::open_to_remove(const std::string& path) {
  // The seal is not checked, and the file is opened with the whole-file seal form and synced
  // durability.
  return open_file(path, false, SealForm::kWhole);
}

const std::string& Store::path() const { return impl_->path(); }

// With bulk_if_new, BulkLoad::begin decides whether a bulk load applies. When it returns none, the
// code falls through to the transactional write. The write lambda may run more than once after a
// full map, which is harmless here because the graph is only read.
Status Store::write_graph(const CodeGraph& graph, bool bulk_if_new) {
  if (bulk_if_new) {
    VEXLIN_ASSIGN_OR_RETURN(std::optional<BulkLoad> bulk,
                            BulkLoad::begin(impl_->mutable_db(), impl_->tables()));
    if (bulk) {
      TableTarget target(*bulk);
      VEXLIN_TRY_STATUS(write_graph_tables(target, impl_->tables(), graph.nodes(), graph.edges()));
      return bulk->finish();
    }
  }
  VEXLIN_TRY_STATUS(
      impl_->mutable_db().reserve_map(estimate_graph_bytes(graph.nodes(), graph.edges())));
  return impl_->write([&](Txn& txn) {
    TableTarget target(txn);
    return write_graph_tables(target, impl_->tables(), graph.nodes(), graph.edges());
  });
}

Status Store::write_graph_releasing(CodeGraph& graph, NodeTableOrders* orders) {
  // Orders that are not current for this graph are ignored, and the write sorts the node tables
  // itself.
  if (orders != nullptr && !orders->current_for(graph)) orders = nullptr;
  std::vector<Edge> edges = graph.release_edges();
  std::vector<Node> nodes = graph.release_nodes();
  VEXLIN_ASSIGN_OR_RETURN(std::optional<BulkLoad> bulk,
                          BulkLoad::begin(impl_->mutable_db(), impl_->tables()));
  if (bulk) {
    TableTarget target(*bulk);
    // The vectors are also passed by pointer so write_graph_tables can free them as it stores
    // them.
    VEXLIN_TRY_STATUS(
        write_graph_tables(target, impl_->tables(), nodes, edges, &edges, &nodes, orders));
    return bulk->finish();
  }
  // A write that runs out of map is rerun from the start, which needs the
  // edges again; so the map is made large enough up front (it is address
  // space only: the file grows with the pages written), and a second attempt
  // reports the full map instead of writing a graph without its edges.
  VEXLIN_TRY_STATUS(impl_->mutable_db().reserve_map(2 * estimate_graph_bytes(nodes, edges)));
  bool attempted = false;
  return impl_->write([&](Txn& txn) -> Status {
    // By a second call the first attempt may already have emptied nodes and edges. So this call
    // returns a map-full error instead of writing a partial graph.
    if (std::exchange(attempted, true)) return lmdb_error(MDB_MAP_FULL);
    TableTarget target(txn);
    return write_graph_tables(target, impl_->tables(), nodes, edges, &edges, &nodes, orders);
  });
}

Status Store::write_file_hashes(std::string_view project,
                                const std::vector<FileStampEntry>& entries) {
  // One put per entry under file_hash_key(project, rel_path), all in one transaction. An empty
  // list commits a transaction that writes nothing. value is cleared and reused to avoid an
  // allocation per entry.
  return impl_->write([&](Txn& txn) -> Status {
    VEXLIN_ASSIGN_OR_RETURN(TableWriter writer,
                            TableWriter::open(txn, impl_->table(kFileHashesTable)));
    std::string value;
    for (const FileStampEntry& entry : entries) {
      value.clear();
      encode_file_stamp(entry.stamp, &value);
      VEXLIN_TRY_STATUS(writer.put(file_hash_key(project, entry.rel_path), value));
    }
    return Status::ok_status();
  });
}

Result<Store::Difference> Store::write_graph_difference(const CodeGraph& graph,
                                                        std::string_view project,
                                                        const std::vector<FileStampEntry>& stamps) {
  // The stamps in key order, as the difference takes them.
  std::vector<std::pair<std::string, std::string>> stamp_entries;
  stamp_entries.reserve(stamps.size());
  for (const FileStampEntry& entry : stamps) {
    std::string value;
    encode_file_stamp(entry.stamp, &value);
    stamp_entries.emplace_back(file_hash_key(project, entry.rel_path), std::move(value));
  }
  // Stable, so entries with equal keys keep their input order.
  std::stable_sort(stamp_entries.begin(), stamp_entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Difference difference;
  Status written = impl_->write([&](Txn& txn) -> Status {
    // diffs collects what the graph and stamp writes would store, and apply() then changes only
    // the entries that differ. Because difference is assigned inside the lambda, a rerun
    // overwrites it and the counts returned are those of the committed attempt.
    TableDiffs diffs(txn);
    TableTarget target(diffs);
    VEXLIN_TRY_STATUS(write_graph_tables(target, impl_->tables(), graph.nodes(), graph.edges()));
    VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(impl_->table(kFileHashesTable)));
    for (const auto& [key, value] : stamp_entries) VEXLIN_TRY_STATUS(writer.put(key, value));
    VEXLIN_TRY_STATUS(diffs.apply());
    difference = Difference{diffs.puts(), diffs.deletes()};
    return Status::ok_status();
  });
  // The write's error passes through unchanged, and difference is not returned.
  if (!written.ok()) return std::move(written).take_error();
  return difference;
}

Status Store::write_rule_set(std::string_view name) {
  return impl_->write([&](Txn& txn) -> Status {
    MDB_dbi meta;
    // The meta table is opened by name in this transaction, not taken from the handles open()
    // keeps. Flags 0 means no MDB_CREATE, so a missing meta table fails the call.
    VEXLIN_TRY_STATUS(txn.check(mdb_dbi_open(txn.get(), kMetaTable, 0, &meta)));
    MDB_val k = to_val(kRuleSetKey), v = to_val(name);
    return txn.check(mdb_put(txn.get(), meta, &k, &v, 0));
  });
}

Result<std::optional<std::string>> Store::rule_set() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  MDB_dbi meta;
  VEXLIN_TRY_STATUS(txn.check(mdb_dbi_open(txn.get(), kMetaTable, 0, &meta)));
  MDB_val k = to_val(kRuleSetKey), v{};
  const int rc = mdb_get(txn.get(), meta, &k, &v);
  // Only MDB_NOTFOUND means no rule set. Every other nonzero code becomes an error through check.
  if (rc == MDB_NOTFOUND) return std::optional<std::string>();
  VEXLIN_TRY_STATUS(txn.check(rc));
  // The value is copied out because LMDB data is valid only while the transaction lives.
  return std::optional<std::string>(std::string(from_val(v)));
}

Result<std::optional<FileStamp>> Store::get_file_hash(std::string_view project,
                                                      std::string_view rel_path) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  VEXLIN_ASSIGN_OR_RETURN(
      auto raw, table_get(txn, impl_->table(kFileHashesTable), file_hash_key(project, rel_path)));
  if (!raw) return std::optional<FileStamp>();
  VEXLIN_ASSIGN_OR_RETURN(FileStamp stamp, decode_file_stamp(*raw));
  return std::optional<FileStamp>(stamp);
}

Result<std::vector<FileStampEntry>> Store::list_file_hashes(std::string_view project) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  // Every key of this project starts with file_hash_key(project, ""). For example, with the prefix
  // "p::", the key "p::src/a.c" yields rel_path "src/a.c".
  const std::string prefix = file_hash_key(project, "");
  std::vector<FileStampEntry> out;
  VEXLIN_TRY_STATUS(table_scan(txn, impl_->table(kFileHashesTable), prefix,
                               [&](std::string_view key, std::string_view value) -> Status {
                                 VEXLIN_ASSIGN_OR_RETURN(FileStamp stamp, decode_file_stamp(value));
                                 out.push_back({std::string(key.substr(prefix.size())), stamp});
                                 return Status::ok_status();
                               }));
  return out;
}

Result<uint64_t> Store::node_count() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  // The count comes from the table's entry count, not from scanning its records.
  return table_entries(txn, impl_->table(kNodesTable));
}

Result<uint64_t> Store::edge_count() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  return table_entries(txn, impl_->table(kEdgesTable));
}

Result<std::optional<Node>> Store::get_node(std::string_view qualified_name) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  return get_node_in(txn, impl_->table(kNodesTable), qualified_name);
}

Result<std::optional<Node>> Store::get_node_by_id(uint64_t id) {
  // The name is copied out before the first read transaction ends, because raw points into that
  // transaction. get_node then opens a second read transaction.
  std::string qualified_name;
  {
    VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
    VEXLIN_ASSIGN_OR_RETURN(auto raw, name_of_id(txn, impl_->table(kNodeByIdTable), id));
    if (!raw) return std::optional<Node>();
    qualified_name.assign(*raw);
  }
  return get_node(qualified_name);
}

Result<std::vector<Node>> Store::all_nodes() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  MDB_dbi dbi = impl_->table(kNodesTable);
  VEXLIN_ASSIGN_OR_RETURN(uint64_t count, table_entries(txn, dbi));
  std::vector<Node> out;
  // Reserving the stored count avoids regrowth. Each record is decoded in place into a new
  // element, and the first value that fails to decode fails the whole call.
  out.reserve(count);
  VEXLIN_TRY_STATUS(table_scan(txn, dbi, "", [&](std::string_view, std::string_view value) {
    return decode_node_into(value, &out.emplace_back());
  }));
  return out;
}

Result<std::vector<Edge>> Store::all_edges() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  MDB_dbi dbi = impl_->table(kEdgesTable);
  VEXLIN_ASSIGN_OR_RETURN(uint64_t count, table_entries(txn, dbi));
  std::vector<Edge> out;
  out.reserve(count);
  VEXLIN_TRY_STATUS(table_scan(txn, dbi, "", [&](std::string_view, std::string_view value) {
    return decode_edge_into(value, &out.emplace_back());
  }));
  return out;
}

namespace {

// An id with no list yields an empty vector, not an error. The views point into txn.
Result<std::vector<std::string_view>> keys_listed_under(const Txn& txn, MDB_dbi list_table,
                                                        uint64_t id) {
  VEXLIN_ASSIGN_OR_RETURN(auto raw, table_get(txn, list_table, IdKey(id).text()));
  if (!raw) return std::vector<std::string_view>();
  return decode_text_list_views(*raw);
}

Result<std::vector<Edge>> edges_listed_under(const Txn& txn, MDB_dbi list_table, MDB_dbi edges,
                                             uint64_t id) {
  std::vector<Edge> out;
  VEXLIN_ASSIGN_OR_RETURN(std::vector<std::string_view> keys,
                          keys_listed_under(txn, list_table, id));
  out.reserve(keys.size());
  for (std::string_view key : keys) {
    VEXLIN_ASSIGN_OR_RETURN(auto value, table_get(txn, edges, key));
    if (!value) continue;  // a listed key without an edge is skipped
    VEXLIN_ASSIGN_OR_RETURN(Edge edge, decode_edge(*value));
    out.push_back(std::move(edge));
  }
  return out;
}

}  // namespace

Result<std::vector<Edge>> Store::get_edges_from(uint64_t id) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  return edges_listed_under(txn, impl_->table(kEdgesBySourceTable), impl_->table(kEdgesTable), id);
}

Result<std::vector<Edge>> Store::get_edges_to(uint64_t id) {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  return edges_listed_under(txn, impl_->table(kEdgesByTargetTable), impl_->table(kEdgesTable), id);
}

// --- StoreSnapshot ---

class StoreSnapshot::Impl {
 public:
  // The snapshot keeps its read transaction open for its whole life; every view it hands out
  // points into that transaction. contents_checked is read from the Database when the snapshot is
  // made.
  Impl(Txn read_txn, const TableHandles& handles, bool checked)
      : txn(std::move(read_txn)), tables(handles), contents_checked(checked) {}
  Txn txn;
  TableHandles tables;
  bool contents_checked;
};

Result<StoreSnapshot> Store::snapshot() {
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, impl_->read());
  return StoreSnapshot(std::make_unique<StoreSnapshot::Impl>(std::move(txn), impl_->tables(),
                                                             impl_->db().contents_checked()));
}

bool StoreSnapshot::contents_checked() const { return impl_->contents_checked; }

Result<uint64_t> StoreSnapshot::edge_entries() {
  // Constant-time count kept by the store, not a scan.
  return table_entries(impl_->txn, impl_->tables[kEdgesTable]);
}

StoreSnapshot::StoreSnapshot(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StoreSnapshot::StoreSnapshot(StoreSnapshot&&) noexcept = default;
StoreSnapshot& StoreSnapshot::operator=(StoreSnapshot&&) noexcept = default;
StoreSnapshot::~StoreSnapshot() = default;

Result<std::optional<Node>> StoreSnapshot::get_node(std::string_view qualified_name) {
  return get_node_in(impl_->txn, impl_->tables[kNodesTable], qualified_name);
}

Result<std::optional<Node>> StoreSnapshot::get_node_by_id(uint64_t id) {
  // name is a view into this same transaction, so it is passed on without a copy.
  VEXLIN_ASSIGN_OR_RETURN(auto name, name_of_id(impl_->txn, impl_->tables[kNodeByIdTable], id));
  if (!name) return std::optional<Node>();
  return get_node(*name);
}

Result<std::vector<Edge>> StoreSnapshot::get_edges_from(uint64_t id) {
  return edges_listed_under(impl_->txn, impl_->tables[kEdgesBySourceTable],
                            impl_->tables[kEdgesTable], id);
}

Result<std::vector<Edge>> StoreSnapshot::get_edges_to(uint64_t id) {
  return edges_listed_under(impl_->txn, impl_->tables[kEdgesByTargetTable],
                            impl_->tables[kEdgesTable], id);
}

Result<std::vector<std::string_view>> StoreSnapshot::edge_keys_from(uint64_t id) {
  return keys_listed_under(impl_->txn, impl_->tables[kEdgesBySourceTable], id);
}

Result<std::vector<std::string_view>> StoreSnapshot::edge_keys_to(uint64_t id) {
  return keys_listed_under(impl_->txn, impl_->tables[kEdgesByTargetTable], id);
}

Result<std::optional<Edge>> StoreSnapshot::get_edge(std::string_view edge_key) {
  VEXLIN_ASSIGN_OR_RETURN(auto value, table_get(impl_->txn, impl_->tables[kEdgesTable], edge_key));
  if (!value) return std::optional<Edge>();
  VEXLIN_ASSIGN_OR_RETURN(Edge edge, decode_edge(*value));
  return std::optional<Edge>(std::move(edge));
}

namespace {

// One pass over a table: decode_view checks each value; visit sees it while
// it still wants records.
template <class View, class DecodeView>
Result<uint64_t> scan_views(const Txn& txn, MDB_dbi dbi, DecodeView decode_view,
                            ScanVisitor<View> visit, bool stop_early) {
  // count includes every record that decoded, even those after the visitor declined. For example,
  // with 10 records and a visitor that answers false on the 3rd, stop_early gives 3 and otherwise
  // 10.
  uint64_t count = 0;
  bool wanted = true;
  bool stopped = false;
  // One View is reused for all records, and decode_view overwrites it each time.
  View view;
  Status scanned =
      table_scan(txn, dbi, "", [&](std::string_view, std::string_view value) -> Status {
        if (Status checked = decode_view(value, &view); !checked.ok()) return checked;
        ++count;
        // Once visit answers false, it is not called again, but decoding continues unless
        // stop_early is set.
        if (wanted) wanted = visit(view);
        if (!wanted && stop_early) {
          stopped = true;
          return EngineError::interrupted();  // ends the walk; not reported
        }
        return Status::ok_status();
      });
  // stopped separates this function's own interruption from a real failure of the scan or of a
  // decode.
  if (!scanned.ok() && !stopped) return std::move(scanned).take_error();
  return count;
}

}  // namespace

Result<uint64_t> StoreSnapshot::scan_nodes(ScanVisitor<NodeView> visit) {
  // Only a file whose contents were checked uses the trusted node decoder, and only then may the
  // scan stop early.
  return scan_views<NodeView>(impl_->txn, impl_->tables[kNodesTable],
                              impl_->contents_checked ? decode_node_view_trusted : decode_node_view,
                              visit, impl_->contents_checked);
}

Result<uint64_t> StoreSnapshot::scan_edges(ScanVisitor<EdgeView> visit) {
  // Edges always use the checking decoder; only early stopping depends on contents_checked.
  return scan_views<EdgeView>(impl_->txn, impl_->tables[kEdgesTable], decode_edge_view, visit,
                              impl_->contents_checked);
}

// Decodes the full record from the encoded bytes the view carries.
Result<Node> to_node(const NodeView& view) { return decode_node(view.encoded); }
Result<Edge> to_edge(const EdgeView& view) { return decode_edge(view.encoded); }

}  // namespace vexlin
