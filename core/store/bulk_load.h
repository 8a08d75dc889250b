// Whole tables written straight into a new database file as LMDB's own
// pages, without a write transaction.
//
// Why: an index run fills every graph table of a file that holds none of
// their records yet, in ascending key order. Through a transaction, LMDB
// builds each page in memory it allocates, copies every record into it and
// writes all of them at the commit: for a large graph, hundreds of megabytes
// of dirty pages held at once and most of the write's time. Built bottom-up
// here, a leaf page is written out as soon as it is full, and each level of
// branch pages grows as the pages below it are finished, so the write holds
// one page per tree level and the file is written front to back.
//
// The result is a file LMDB itself could have written: its page layout
// (format version 1: page header, node offsets, nodes, overflow pages for
// large values), the loaded tables' records replaced in a new main table
// page, the old one on the free list as a commit would leave it (so every
// page is accounted for, as LMDB's compacting copy checks), and a meta page
// with the next transaction id that makes everything visible at once. That
// meta page is written only after the new pages are durable, as a commit
// does: a crash before it leaves the file as it was (the pages past its last
// page belong to nobody and the next writer overwrites them).
//
// The layout facts read from the file (meta page, main table records) are
// checked against what LMDB reports through its API before anything is
// written; a file that disagrees in any way is not bulk-loaded, and the
// caller writes through a transaction instead. So is every file when the
// LMDB in use is not the release the loader was checked against, at compile
// time (the headers built with) and at run time (the library linked), and
// after the load LMDB itself must read back what was loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/lmdb_env.h"
#include "core/store/schema.h"

namespace vexlin {

class PageSink;

// The records of one table, in ascending order of stored key (as TableWriter
// stores them). A key equal to the previous one replaces its value. Long
// stored keys that share their first kShortKeyMax bytes may come in any
// order (their order is by hash, not by full key): such a run is gathered
// and sorted before it is placed. Any other key out of order is an error.
class TableBuilder {
 public:
  explicit TableBuilder(PageSink& sink);
  ~TableBuilder();
  TableBuilder(const TableBuilder&) = delete;
  TableBuilder& operator=(const TableBuilder&) = delete;

  Status put(std::string_view stored_key, std::string_view stored_value);
  // Places what is pending and writes the last page of every level. The
  // table's record for the main table (LMDB's MDB_db, 48 bytes) describes
  // the finished tree.
  Result<std::string> finish(std::string_view old_record);
  // What finish() left in the tree: the record count and the greatest key.
  uint64_t entries() const { return entries_; }
  const std::string& last_key() const { return last_key_; }

 private:
  struct Level;
  Status place(std::string_view key, std::string_view value);
  Status emit(std::string_view key, std::string_view value);
  bool big(std::string_view key, std::string_view value) const;
  Status flush_run();
  Status add_branch(size_t level, std::string_view first_key, uint64_t child);
  Result<uint64_t> write_page(size_t level);

  PageSink& sink_;
  std::vector<std::unique_ptr<Level>> levels_;  // 0: leaves
  std::vector<std::pair<std::string, std::string>> long_run_;
  // The newest record when its value needs overflow pages: written once the
  // next key (or the end) shows that no later value replaces it.
  std::optional<std::pair<std::string, std::string>> pending_;
  uint64_t entries_ = 0;
  std::string last_key_;
  uint64_t overflow_pages_ = 0;
  bool finished_ = false;
};

// True for the one LMDB release whose page and meta format the loader was
// checked against (0.9.31, the pinned build); for any other the loader
// declines and the caller writes through a transaction.
bool lmdb_version_verified(int major, int minor, int patch);

class BulkLoad {
 public:
  // A loader for a database created by this very handle (Database::was_empty)
  // whose graph tables are all still empty; none when the file is not such a
  // file or its layout is not the one described above. No transaction may be
  // active on db until finish() returns.
  static Result<std::optional<BulkLoad>> begin(Database& db, const TableHandles& tables);

  BulkLoad(BulkLoad&&) noexcept;
  BulkLoad& operator=(BulkLoad&&) noexcept;
  ~BulkLoad();

  // The builder of one of the graph tables (kTables order); each table is
  // loaded at most once.
  TableBuilder& table(MDB_dbi dbi);
  // Finishes every table, writes the main table and, once the pages are
  // durable, the new meta page (synced too); then reads every loaded table's
  // entry count and last key back through LMDB and fails on any difference.
  // The loader is spent.
  Status finish();

  // The load's working state: defined, and used, in bulk_load.cc only.
  struct State;

 private:
  explicit BulkLoad(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexlin
