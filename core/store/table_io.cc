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
  if (is_long_key(full_key)) {
    long_stored = stored_key_of(full_key);
    stored = long_stored;
    scratch_.clear();
    wrap_long_value(full_key, value, &scratch_);
    stored_value = scratch_;
  }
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

}  // namespace vexlin
