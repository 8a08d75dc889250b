#include "core/store/table_io.h"

namespace vexlin {

Result<std::optional<std::string_view>> table_get(const Txn& txn, MDB_dbi dbi,
                                                  std::string_view full_key) {
  // LMDB stores no empty key (it refuses one with MDB_BAD_VALSIZE, which
  // would read as damage), so a lookup of the empty text simply finds
  // nothing.
  if (full_key.empty()) return std::optional<std::string_view>();
  // A short key is stored as it is; only a long one needs its stored form.
  std::string long_stored;
  std::string_view stored = full_key;
  if (is_long_key(full_key)) {
    long_stored = stored_key_of(full_key);
    stored = long_stored;
  }
  MDB_val k = to_val(stored), v{};
  int rc = mdb_get(txn.get(), dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != 0) return lmdb_error(rc);
  VEXLIN_ASSIGN_OR_RETURN(StoredEntry entry, unwrap_stored(stored, from_val(v)));
  // Another long key with the same stored form (a hash collision) is not ours.
  if (entry.full_key != full_key) return std::optional<std::string_view>();
  return std::optional<std::string_view>(entry.value);
}

Result<uint64_t> table_entries(const Txn& txn, MDB_dbi dbi) {
  MDB_stat stat;
  int rc = mdb_stat(txn.get(), dbi, &stat);
  if (rc != 0) return lmdb_error(rc);
  return static_cast<uint64_t>(stat.ms_entries);
}

Result<TableWriter> TableWriter::open(Txn& txn, MDB_dbi dbi) {
  VEXLIN_ASSIGN_OR_RETURN(Cursor cursor, Cursor::open(txn, dbi));
  return TableWriter(txn, std::move(cursor));
}

TableWriter TableWriter::open(BulkLoad& bulk, MDB_dbi dbi) { return TableWriter(bulk.table(dbi)); }

Status TableWriter::put(std::string_view full_key, std::string_view value) {
  if (value.size() > kMaxValueLength) {
    return EngineError::store("The value (length=" + std::to_string(value.size()) +
                              ") being inserted exceeds the maximum of 3GiB");
  }
  std::string long_stored;
  std::string_view stored = full_key;
  std::string_view stored_value = value;
  if (is_long_key(full_key) && diff_ == nullptr) {
    long_stored = stored_key_of(full_key);
    stored = long_stored;
    scratch_.clear();
    wrap_long_value(full_key, value, &scratch_);
    stored_value = scratch_;
  }
  if (diff_ != nullptr) return diff_->put(full_key, value);
  if (builder_ != nullptr) return builder_->put(stored, stored_value);
  // Appending is tried first: LMDB itself compares the key with the table's
  // last one and, unless it is greater, refuses with MDB_KEYEXIST before it
  // changes anything. Only then does the put take the ordinary path.
  MDB_val k = to_val(stored), v = to_val(stored_value);
  const int appended = mdb_cursor_put(cursor_->get(), &k, &v, MDB_APPEND);
  if (appended != MDB_KEYEXIST) return txn_->check(appended);
  if (is_long_key(full_key)) {
    // Replacing is right for the same key; a different long key with the same
    // stored form would be silently lost, so refuse it.
    k = to_val(stored);
    int rc = mdb_get(txn_->get(), mdb_cursor_dbi(cursor_->get()), &k, &v);
    if (rc == 0) {
      VEXLIN_ASSIGN_OR_RETURN(StoredEntry existing, unwrap_stored(stored, from_val(v)));
      if (existing.full_key != full_key) {
        return EngineError::store("DB corrupted: two long keys share one stored key");
      }
    } else if (rc != MDB_NOTFOUND) {
      return txn_->check(rc);
    }
  }
  k = to_val(stored);
  v = to_val(stored_value);
  return txn_->check(mdb_cursor_put(cursor_->get(), &k, &v, 0));
}

Result<SortedTableReader> SortedTableReader::open(const Txn& txn, MDB_dbi dbi) {
  VEXLIN_ASSIGN_OR_RETURN(Cursor cursor, Cursor::open(txn, dbi));
  SortedTableReader reader(std::move(cursor));
  reader.rc_ = mdb_cursor_get(reader.cursor_.get(), &reader.key_, &reader.value_, MDB_FIRST);
  VEXLIN_TRY_STATUS(reader.load());
  return reader;
}

Status SortedTableReader::next() {
  if (++at_ < run_.size()) return Status::ok_status();
  return load();
}

Status SortedTableReader::load() {
  run_.clear();
  at_ = 0;
  if (rc_ == MDB_NOTFOUND) return Status::ok_status();
  if (rc_ != 0) return lmdb_error(rc_);
  const std::string_view stored = from_val(key_);
  if (!is_long_stored_key(stored)) {
    run_.push_back({stored, from_val(value_)});
    rc_ = mdb_cursor_get(cursor_.get(), &key_, &value_, MDB_NEXT);
    return Status::ok_status();
  }
  const std::string_view head = stored.substr(0, kShortKeyMax);
  do {
    VEXLIN_ASSIGN_OR_RETURN(StoredEntry entry, unwrap_stored(from_val(key_), from_val(value_)));
    run_.push_back(entry);
    rc_ = mdb_cursor_get(cursor_.get(), &key_, &value_, MDB_NEXT);
  } while (rc_ == 0 && is_long_stored_key(from_val(key_)) &&
           from_val(key_).substr(0, kShortKeyMax) == head);
  if (rc_ != 0 && rc_ != MDB_NOTFOUND) return lmdb_error(rc_);
  std::sort(run_.begin(), run_.end(),
            [](const StoredEntry& a, const StoredEntry& b) { return a.full_key < b.full_key; });
  return Status::ok_status();
}

Status TableDiff::put(std::string_view full_key, std::string_view value) {
  if (pending_) {
    if (full_key == pending_key_) {
      pending_value_.assign(value);  // a repeated key: the later value wins
      return Status::ok_status();
    }
    if (full_key < pending_key_) {
      return EngineError::message("internal: a table difference was given keys out of order");
    }
    VEXLIN_TRY_STATUS(compare(pending_key_, pending_value_));
  }
  pending_ = true;
  pending_key_.assign(full_key);
  pending_value_.assign(value);
  return Status::ok_status();
}

Status TableDiff::compare(std::string_view full_key, std::string_view value) {
  SortedTableReader& reader = *reader_;
  while (!reader.done() && reader.current().full_key < full_key) {
    deletes_.emplace_back(reader.current().full_key);
    VEXLIN_TRY_STATUS(reader.next());
  }
  if (!reader.done() && reader.current().full_key == full_key) {
    const bool same = reader.current().value == value;
    VEXLIN_TRY_STATUS(reader.next());
    if (same) return Status::ok_status();
  }
  puts_.emplace_back(full_key, value);
  return Status::ok_status();
}

Status TableDiff::finish_reading() {
  if (!reader_) return Status::ok_status();
  if (std::exchange(pending_, false)) VEXLIN_TRY_STATUS(compare(pending_key_, pending_value_));
  while (!reader_->done()) {
    deletes_.emplace_back(reader_->current().full_key);
    VEXLIN_TRY_STATUS(reader_->next());
  }
  reader_.reset();  // its cursor goes before the table is written
  return Status::ok_status();
}

Status TableDiff::apply(Txn& txn) {
  for (const std::string& key : deletes_) {
    const std::string stored = stored_key_of(key);
    MDB_val k = to_val(stored);
    VEXLIN_TRY_STATUS(txn.check(mdb_del(txn.get(), dbi_, &k, nullptr)));
  }
  VEXLIN_ASSIGN_OR_RETURN(TableWriter writer, TableWriter::open(txn, dbi_));
  for (const auto& [key, value] : puts_) VEXLIN_TRY_STATUS(writer.put(key, value));
  return Status::ok_status();
}

Result<TableWriter> TableDiffs::open(MDB_dbi dbi) {
  VEXLIN_ASSIGN_OR_RETURN(SortedTableReader reader, SortedTableReader::open(*txn_, dbi));
  tables_.emplace_back(dbi, std::move(reader));
  return TableWriter(tables_.back());
}

Status TableDiffs::apply() {
  // Every table is read to its end before any is written: the readers'
  // views point into pages a write could replace.
  for (TableDiff& table : tables_) VEXLIN_TRY_STATUS(table.finish_reading());
  for (TableDiff& table : tables_) VEXLIN_TRY_STATUS(table.apply(*txn_));
  return Status::ok_status();
}

uint64_t TableDiffs::puts() const {
  uint64_t n = 0;
  for (const TableDiff& table : tables_) n += table.puts();
  return n;
}

uint64_t TableDiffs::deletes() const {
  uint64_t n = 0;
  for (const TableDiff& table : tables_) n += table.deletes();
  return n;
}

}  // namespace vexlin
