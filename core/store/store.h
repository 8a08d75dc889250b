// Store: the handle on one open project database (one LMDB file, exclusively
// locked for the life of the handle). The only code that touches the tables.
// Every operation runs in its own transaction; no transaction outlives it. (A
// brand-new file's graph is bulk-loaded as pages instead: see bulk_load.h.)
// A Store is used by one thread at a time. Failures are EngineError kStoreError
// whose payload is the store's message (the boundary adds "Store error: ").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/result.h"
#include "core/graph/code_graph.h"
#include "core/graph/node.h"
#include "core/store/keys.h"
#include "core/store/record_view.h"
#include "core/store/seal.h"
#include "core/store/unsynced.h"

namespace vexlin {

struct FileStamp {
  uint64_t mtime = 0;  // whole seconds since the epoch, 0 when unknown
  uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileStampEntry {
  std::string rel_path;
  FileStamp stamp;
};

class StoreSnapshot;
class NodeTableOrders;

// The callback of a full scan, called with each record in key order; it
// answers false when it wants no more records. It refers to the caller's
// callable (no copy, no allocation), which must outlive the scan call.
template <class View>
class ScanVisitor {
 public:
  // Not a copy constructor in disguise: only callables of a View qualify.
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<bool, F&, const View&> &&
                                              !std::is_same_v<std::decay_t<F>, ScanVisitor>>>
  ScanVisitor(F&& f)  // NOLINT: implicit, so a lambda can be passed directly
      : callable_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* callable, const View& view) -> bool {
          return (*static_cast<std::remove_reference_t<F>*>(callable))(view);
        }) {}
  bool operator()(const View& view) const { return call_(callable_, view); }

 private:
  void* callable_;
  bool (*call_)(void*, const View&);
};

class Store {
 public:
  // Opens or creates the database file; takes an exclusive non-blocking lock.
  // seal_form: the seal this handle's writes leave (seal.h); a page-sealed
  // file keeps its page seal. durability: whether its writes are synced
  // (unsynced.h).
  static Result<Store> open(const std::string& path, SealForm seal_form = SealForm::kWhole,
                            Durability durability = Durability::kSynced);
  // The same open for a file that is about to be deleted (an index run's old
  // database): lock, format and tables are checked as by open, but the seal's
  // hash over the whole file is not computed.
  static Result<Store> open_to_remove(const std::string& path);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();  // releases the file and its lock

  const std::string& path() const;

  // Into a file this handle created and that holds no graph yet, the tables
  // are bulk-loaded (see bulk_load.h) unless bulk_if_new is false; otherwise
  // they are written in one transaction. Both store the same records.
  Status write_graph(const CodeGraph& graph, bool bulk_if_new = true);
  // The same write for a graph that is not needed afterwards (an index run's
  // final write): its nodes and edges are taken out of it and each freed once
  // stored, before the later tables and the commit add their pages, which
  // lowers the run's peak memory by their size. The graph is left empty.
  // orders, when given and current for the graph, spare the node tables'
  // sorting (see NodeTableOrders); they are spent by the write.
  Status write_graph_releasing(CodeGraph& graph, NodeTableOrders* orders = nullptr);
  Status write_file_hashes(std::string_view project, const std::vector<FileStampEntry>& entries);
  // Brings a file that holds a graph to exactly the records write_graph of
  // this graph and write_file_hashes(project, stamps) would store into a new
  // file, in one write transaction that writes only the entries that differ
  // (and deletes those the new records lack). Every table is compared in key
  // order with what it holds, so lists keep the order write_graph gives.
  struct Difference {
    uint64_t written = 0;  // entries added or changed
    uint64_t deleted = 0;
  };
  Result<Difference> write_graph_difference(const CodeGraph& graph, std::string_view project,
                                            const std::vector<FileStampEntry>& stamps);
  Result<std::optional<FileStamp>> get_file_hash(std::string_view project,
                                                 std::string_view rel_path);
  // Every stamp stored under "{project}::", in rel_path byte order.
  Result<std::vector<FileStampEntry>> list_file_hashes(std::string_view project);

  // The rule set that wrote the graph, a short text kept in the format
  // record ("rule_set"). A file without it was written by the rules that
  // predate the record (vexlin_py's); the answer is then none.
  Status write_rule_set(std::string_view name);
  Result<std::optional<std::string>> rule_set();

  Result<uint64_t> node_count();
  Result<uint64_t> edge_count();
  Result<std::optional<Node>> get_node(std::string_view qualified_name);
  Result<std::optional<Node>> get_node_by_id(uint64_t id);
  Result<std::vector<Node>> all_nodes();
  Result<std::vector<Edge>> all_edges();
  // In the order write_graph met the edges.
  Result<std::vector<Edge>> get_edges_from(uint64_t id);
  Result<std::vector<Edge>> get_edges_to(uint64_t id);

  // One read transaction for the many lookups of one query call.
  Result<StoreSnapshot> snapshot();

  class Impl;

 private:
  explicit Store(std::unique_ptr<Impl> impl);
  static Result<Store> open_file(const std::string& path, bool check_seal, SealForm seal_form,
                                 Durability durability = Durability::kSynced);
  std::unique_ptr<Impl> impl_;
};

// A read snapshot shared by the lookups of one query call (a traversal makes
// thousands): one read transaction instead of one or two per lookup, and
// views into the database instead of copied key lists. Its operations answer
// exactly as the Store operations of the same names: nothing can write in
// between, since the handle's lock excludes every other writer and a Store is
// used by one thread. It must not outlive its Store, and the Store must not
// write while it exists. Views it returns stay valid for its own life.
class StoreSnapshot {
 public:
  StoreSnapshot(StoreSnapshot&&) noexcept;
  StoreSnapshot& operator=(StoreSnapshot&&) noexcept;
  ~StoreSnapshot();

  Result<std::optional<Node>> get_node(std::string_view qualified_name);
  Result<std::optional<Node>> get_node_by_id(uint64_t id);
  Result<std::vector<Edge>> get_edges_from(uint64_t id);
  Result<std::vector<Edge>> get_edges_to(uint64_t id);
  // The edge keys listed under a node id, in list order, without looking the
  // edges up; a listed key may have no edge (get_edge then answers none).
  Result<std::vector<std::string_view>> edge_keys_from(uint64_t id);
  Result<std::vector<std::string_view>> edge_keys_to(uint64_t id);
  Result<std::optional<Edge>> get_edge(std::string_view edge_key);

  // Full scans in key order, answering exactly as all_nodes / all_edges
  // would, without building the list: every value is checked as those
  // decode it, and the first one that fails (or a failing iteration) fails
  // the scan with the same message. A visitor that answers false gets no
  // more records, but the rest of the table is still checked, so a scan
  // that stops early fails on a damaged value wherever the full list would
  // have. The count is that of the records checked, the length the full
  // list would have had.
  //
  // On a file whose seal open() checked against its bytes (contents_checked)
  // no value can fail to decode, so the scan ends as soon as the visitor
  // answers false, and the count is then that of the records visited.
  Result<uint64_t> scan_nodes(ScanVisitor<NodeView> visit);
  Result<uint64_t> scan_edges(ScanVisitor<EdgeView> visit);

  // See Database::contents_checked: the file's values are the writer's own.
  bool contents_checked() const;
  // The "edges" table's entry count as the store keeps it, read in constant
  // time. Equal to the number of stored edges on a file the writer produced.
  Result<uint64_t> edge_entries();

  class Impl;

 private:
  friend class Store;
  explicit StoreSnapshot(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The full records behind views that a scan handed out. They cannot fail on
// a view the scan accepted (the checks are the same), but say so as a Result
// all the same.
Result<Node> to_node(const NodeView& view);
Result<Edge> to_edge(const EdgeView& view);

}  // namespace vexlin
