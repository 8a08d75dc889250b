// The logical layout of a project database: the nine tables in creation
// order with their declared key and value types, and the format record that
// lets open() refuse a file written under another layout.
//
// The declared types and the format version live in one more LMDB table,
// kMetaTable, which no operation of the store exposes:
//   "format_version"        -> u32 little-endian, kFormatVersion
//   "table_type:" + name    -> text list [key type name, value type name]
//   "rule_set"              -> text, the rules that wrote the graph (optional)
// Type names are "&str" (text) and "&[u8]" (byte string). All of it is
// written in the same transaction that creates the tables, so a file either
// has the whole record or (when that first transaction never committed) an
// empty main table, which open() initialises.
#pragma once

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/result.h"

namespace vexlin {

class Database;

inline constexpr uint32_t kFormatVersion = 1;

inline constexpr std::string_view kTextType = "&str";
inline constexpr std::string_view kBytesType = "&[u8]";

struct TableSpec {
  std::string_view name;
  std::string_view key_type;
  std::string_view value_type;
};

// Positions in this array are the TableId values below.
inline constexpr std::array<TableSpec, 9> kTables = {{
    {"nodes", kTextType, kBytesType},
    {"node_by_id", kTextType, kTextType},
    {"nodes_by_label", kTextType, kTextType},
    {"nodes_by_file", kTextType, kBytesType},
    {"edges", kTextType, kBytesType},
    {"edges_by_source", kTextType, kBytesType},
    {"edges_by_target", kTextType, kBytesType},
    {"file_hashes", kTextType, kBytesType},
    {"projects", kTextType, kBytesType},
}};

enum TableId : size_t {
  kNodesTable = 0,
  kNodeByIdTable,
  kNodesByLabelTable,
  kNodesByFileTable,
  kEdgesTable,
  kEdgesBySourceTable,
  kEdgesByTargetTable,
  kFileHashesTable,
  kProjectsTable,
};

inline constexpr const char* kMetaTable = "vexlin.meta";
inline constexpr std::string_view kFormatVersionKey = "format_version";
inline constexpr std::string_view kTableTypeKeyPrefix = "table_type:";
// Written by the product's runs only (after the graph): absent, the graph
// follows vexlin_py's rules. Readers of the graph ignore it.
inline constexpr std::string_view kRuleSetKey = "rule_set";

using TableHandles = std::array<MDB_dbi, kTables.size()>;

// Opens the nine tables in their order, creating what is missing, after
// checking the format version and each table's declared types; a brand-new
// file gets its format record here. One write transaction, which writes
// nothing when nothing was missing (the seal of a complete file stays).
Result<TableHandles> open_tables(Database& db);

}  // namespace vexlin
