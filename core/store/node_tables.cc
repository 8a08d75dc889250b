#include "core/store/node_tables.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "core/store/decimal_order.h"
#include "core/store/key_batch.h"
#include "core/store/keys.h"
#include "core/store/lmdb_env.h"
#include "core/store/record_codec.h"

namespace vexlin {
namespace {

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
  return write_encoded(target, dbi, nodes, entries,
                       [](const Node& n, std::string* out) { encode_node(n, out); });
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
        id_keys.append(IdKey(n.id).text());
        id_keys.end_key();
      }
      by_id = id_keys.sorted_entries();
    }
    size_t label_bytes = 0;
    for (const Node& n : nodes) label_bytes += 11 + n.name.size();
    label_keys.reserve(nodes.size(), label_bytes);
    for (const Node& n : nodes) {
      append_label_key(label_keys, n.label, n.name);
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
  for (uint32_t pos : positions) {
    const Node& node = nodes[pos];
    VEXLIN_TRY_STATUS(writer.put(IdKey(node.id).text(), node.qualified_name));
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

}  // namespace vexlin
