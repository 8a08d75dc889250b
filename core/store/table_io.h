// Reads and writes of one table by full key (any length), on top of the
// long-key mapping of long_keys.h: point lookups, ordered scans, and a
// writer that appends whenever the order allows it.
//
// Views returned by table_get and handed to scan callbacks point into LMDB's
// memory map and are valid until the transaction ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/store/bulk_load.h"
#include "core/store/lmdb_env.h"
#include "core/store/long_keys.h"

namespace vexlin {

class TableDiff;
class TableDiffs;

Result<std::optional<std::string_view>> table_get(const Txn& txn, MDB_dbi dbi,
                                                  std::string_view full_key);
Result<uint64_t> table_entries(const Txn& txn, MDB_dbi dbi);

// Inserts or replaces, in any order. A key greater than every key the table
// holds goes in with MDB_APPEND (no tree descent, pages filled completely);
// others take the ordinary path. Feeding keys in ascending order therefore
// appends everything into an empty table.
//
// Opened on a bulk load instead, it takes keys in ascending full-key order
// only (a repeated key replaces the value, as a put does): they go straight
// into the table's pages.
class TableWriter {
 public:
  static Result<TableWriter> open(Txn& txn, MDB_dbi dbi);
  static TableWriter open(BulkLoad& bulk, MDB_dbi dbi);
  // Opened on a difference (TableDiffs), it takes keys in ascending
  // full-key order (a repeated key replaces the value) and writes nothing
  // itself: the difference is applied when the whole table has been given.
  explicit TableWriter(TableDiff& diff) : diff_(&diff) {}
  Status put(std::string_view full_key, std::string_view value);

 private:
  TableWriter(Txn& txn, Cursor cursor) : txn_(&txn), cursor_(std::move(cursor)) {}
  explicit TableWriter(TableBuilder& builder) : builder_(&builder) {}
  Txn* txn_ = nullptr;
  std::optional<Cursor> cursor_;
  TableBuilder* builder_ = nullptr;
  TableDiff* diff_ = nullptr;
  std::string scratch_;
};

// The entries of one table in ascending full-key order (long keys that
// share their stored prefix are gathered and sorted, as table_scan does).
// Views point into the transaction's pages: the table must not be written
// while the reader is in use.
class SortedTableReader {
 public:
  static Result<SortedTableReader> open(const Txn& txn, MDB_dbi dbi);
  bool done() const { return at_ >= run_.size(); }
  const StoredEntry& current() const { return run_[at_]; }
  Status next();

 private:
  explicit SortedTableReader(Cursor cursor) : cursor_(std::move(cursor)) {}
  // Takes the entry (or the run of long keys) at the cursor.
  Status load();
  Cursor cursor_;
  MDB_val key_{}, value_{};
  int rc_ = 0;
  std::vector<StoredEntry> run_;
  size_t at_ = 0;
};

// A whole table's new contents compared with what it holds, entry by entry
// in key order: what differs is remembered (copied) while the table is read,
// and written only once every table of the write has been read.
class TableDiff {
 public:
  TableDiff(MDB_dbi dbi, SortedTableReader reader) : dbi_(dbi), reader_(std::move(reader)) {}
  Status put(std::string_view full_key, std::string_view value);
  // The stored entries after the last key given are deleted.
  Status finish_reading();
  Status apply(Txn& txn);
  uint64_t puts() const { return puts_.size(); }
  uint64_t deletes() const { return deletes_.size(); }

 private:
  Status compare(std::string_view full_key, std::string_view value);
  MDB_dbi dbi_;
  std::optional<SortedTableReader> reader_;
  bool pending_ = false;
  std::string pending_key_, pending_value_;
  std::vector<std::pair<std::string, std::string>> puts_;
  std::vector<std::string> deletes_;
};

// The differences of every table one write gives, applied together.
class TableDiffs {
 public:
  explicit TableDiffs(Txn& txn) : txn_(&txn) {}
  Result<TableWriter> open(MDB_dbi dbi);
  // Ends every table's reading, then writes the differences.
  Status apply();
  // Entries written (new or changed) and deleted by apply().
  uint64_t puts() const;
  uint64_t deletes() const;

 private:
  Txn* txn_;
  std::deque<TableDiff> tables_;  // stable addresses for the writers
};

// Where a whole-table write goes: a write transaction, a bulk load, or a
// difference against the tables' present contents.
class TableTarget {
 public:
  explicit TableTarget(Txn& txn) : txn_(&txn) {}
  explicit TableTarget(BulkLoad& bulk) : bulk_(&bulk) {}
  explicit TableTarget(TableDiffs& diffs) : diffs_(&diffs) {}
  Result<TableWriter> open(MDB_dbi dbi) {
    if (bulk_ != nullptr) return TableWriter::open(*bulk_, dbi);
    if (diffs_ != nullptr) return diffs_->open(dbi);
    return TableWriter::open(*txn_, dbi);
  }

 private:
  Txn* txn_ = nullptr;
  BulkLoad* bulk_ = nullptr;
  TableDiffs* diffs_ = nullptr;
};

// Puts records[e.index], encoded by encode(record, &value), under e.key for
// every entry of entries, in their order: the table's key order, so that
// the puts append. Shared by the node and edge tables.
template <class Record, class Entries, class Encode>
Status write_encoded(TableTarget& target, MDB_dbi dbi, const std::vector<Record>& records,
                     const Entries& entries, Encode encode) {
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, target.open(dbi));
  std::string value;
  for (const auto& e : entries) {
    value.clear();
    encode(records[e.index], &value);
    VEXLIN_TRY_STATUS(writer.put(e.key, value));
  }
  return Status::ok_status();
}

// Calls fn(full_key, value) -> Status for every entry whose full key starts
// with prefix (all entries for an empty prefix), in ascending byte order of
// full keys. Stops at the first failing callback and returns its error.
template <class Fn>
Status table_scan(const Txn& txn, MDB_dbi dbi, std::string_view prefix, Fn&& fn);

// A hint for scans, no more: asks the processor to load the rest of the page
// that holds `in_page`, and the page after it. A cursor walks a leaf page's
// entries one dependent load at a time, which leaves a large scan waiting on
// memory for every entry; with the page requested up front the loads overlap.
// Leaf pages of a table written in key order lie one after the other in the
// file, hence the next page too. A prefetch never faults and never changes
// what is read, so a wrong guess costs only the bandwidth.
class ScanPrefetcher {
 public:
  void touch(const void* in_page) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(in_page) / kPage;
    if (page == last_page_) return;
    last_page_ = page;
    const char* start = reinterpret_cast<const char*>(page * kPage);
    for (size_t offset = 0; offset < 2 * kPage; offset += kLine) __builtin_prefetch(start + offset);
  }

 private:
  static constexpr size_t kPage = 4096;  // LMDB's page size on the platforms we build for
  static constexpr size_t kLine = 64;
  uintptr_t last_page_ = 0;
};

// --- implementation of the template ---

template <class Fn>
Status table_scan(const Txn& txn, MDB_dbi dbi, std::string_view prefix, Fn&& fn) {
  // Every stored key of a matching full key starts with the first
  // kShortKeyMax bytes of the prefix, and those stored keys are contiguous.
  const std::string_view seek = prefix.substr(0, std::min(prefix.size(), kShortKeyMax));
  VEXLIN_ASSIGN_OR_RETURN(Cursor cursor, Cursor::open(txn, dbi));
  MDB_val k = to_val(seek), v{};
  int rc = mdb_cursor_get(cursor.get(), &k, &v, seek.empty() ? MDB_FIRST : MDB_SET_RANGE);
  std::vector<StoredEntry> run;
  ScanPrefetcher prefetcher;
  const bool whole_table = prefix.empty();  // every key matches: no comparisons
  while (rc == 0) {
    prefetcher.touch(v.mv_data);
    std::string_view stored = from_val(k);
    if (!whole_table && !stored.starts_with(seek)) break;
    if (!is_long_stored_key(stored)) {
      if (whole_table || stored.starts_with(prefix)) VEXLIN_TRY_STATUS(fn(stored, from_val(v)));
      rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT);
      continue;
    }
    // Long keys sharing their first kShortKeyMax bytes are ordered by hash in
    // LMDB: gather the run and put it in full-key order.
    run.clear();
    const std::string_view head = stored.substr(0, kShortKeyMax);
    do {
      VEXLIN_ASSIGN_OR_RETURN(StoredEntry entry, unwrap_stored(from_val(k), from_val(v)));
      run.push_back(entry);
      rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT);
    } while (rc == 0 && is_long_stored_key(from_val(k)) &&
             from_val(k).substr(0, kShortKeyMax) == head);
    std::sort(run.begin(), run.end(),
              [](const StoredEntry& a, const StoredEntry& b) { return a.full_key < b.full_key; });
    for (const StoredEntry& entry : run) {
      if (entry.full_key.starts_with(prefix)) VEXLIN_TRY_STATUS(fn(entry.full_key, entry.value));
    }
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return lmdb_error(rc);
  return Status::ok_status();
}

}  // namespace vexlin
