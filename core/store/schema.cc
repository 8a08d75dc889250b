#include "core/store/schema.h"

#include "core/store/byte_reader.h"
#include "core/store/lmdb_env.h"
#include "core/store/record_codec.h"

namespace vexlin {
namespace {

std::string type_record_key(std::string_view table) {
  return std::string(kTableTypeKeyPrefix) + std::string(table);
}

Status put_raw(Txn& txn, MDB_dbi dbi, std::string_view key, std::string_view value) {
  MDB_val k = to_val(key), v = to_val(value);
  return txn.check(mdb_put(txn.get(), dbi, &k, &v, 0));
}

Result<std::optional<std::string_view>> get_raw(Txn& txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = to_val(key), v{};
  int rc = mdb_get(txn.get(), dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != 0) return lmdb_error(rc);
  return std::optional<std::string_view>(from_val(v));
}

Status record_table_type(Txn& txn, MDB_dbi meta, const TableSpec& spec) {
  std::string value;
  const std::string_view types[] = {spec.key_type, spec.value_type};
  encode_text_list(types, &value);
  return put_raw(txn, meta, type_record_key(spec.name), value);
}

Status check_format_version(Txn& txn, MDB_dbi meta) {
  VEXLIN_ASSIGN_OR_RETURN(auto raw, get_raw(txn, meta, kFormatVersionKey));
  if (!raw || raw->size() != 4) return EngineError::store("DB corrupted: no valid format version");
  ByteReader r(*raw);
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFormatVersion) {
    return EngineError::store("Manual upgrade required. Expected file format version " +
                              std::to_string(kFormatVersion) + ", but file is version " +
                              std::to_string(version));
  }
  return Status::ok_status();
}

// Opens (or creates) one table of an initialised database and checks that it
// is a plain one-value-per-key table declared with the expected types.
Result<MDB_dbi> open_table(Txn& txn, MDB_dbi meta, const TableSpec& spec, bool* created) {
  const std::string name(spec.name);
  MDB_dbi dbi;
  int rc = mdb_dbi_open(txn.get(), name.c_str(), 0, &dbi);
  if (rc == MDB_NOTFOUND) {
    VEXLIN_TRY_STATUS(txn.check(mdb_dbi_open(txn.get(), name.c_str(), MDB_CREATE, &dbi)));
    VEXLIN_TRY_STATUS(record_table_type(txn, meta, spec));
    *created = true;
    return dbi;
  }
  if (rc == MDB_INCOMPATIBLE)
    return EngineError::store("DB corrupted: " + name + " is not a table");
  if (rc != 0) return lmdb_error(rc);
  unsigned int flags = 0;
  VEXLIN_TRY_STATUS(txn.check(mdb_dbi_flags(txn.get(), dbi, &flags)));
  if (flags & MDB_DUPSORT) return EngineError::store(name + " is a multimap table");
  if (flags & (MDB_REVERSEKEY | MDB_INTEGERKEY)) {
    return EngineError::store("DB corrupted: " + name + " does not use byte order");
  }
  VEXLIN_ASSIGN_OR_RETURN(auto raw, get_raw(txn, meta, type_record_key(spec.name)));
  if (!raw) return EngineError::store("DB corrupted: no declared types for " + name);
  auto types = decode_text_list(*raw);
  if (!types.ok() || types->size() != 2) {
    return EngineError::store("DB corrupted: unreadable declared types for " + name);
  }
  if ((*types)[0] != spec.key_type || (*types)[1] != spec.value_type) {
    return EngineError::store(name + " is of type Table<" + (*types)[0] + ", " + (*types)[1] + ">");
  }
  return dbi;
}

}  // namespace

Result<TableHandles> open_tables(Database& db) {
  // A reader's handle opens its tables in a read transaction (a table it
  // would have to create then fails to open, as a write must).
  VEXLIN_ASSIGN_OR_RETURN(Txn txn, Txn::begin(db, /*read_only=*/db.shared()));
  MDB_dbi meta;
  bool created = false;
  int rc = mdb_dbi_open(txn.get(), kMetaTable, 0, &meta);
  if (rc == MDB_NOTFOUND) {
    created = true;
    // No format record: a new database, or one whose first transaction never
    // committed, has an empty main table. Anything else is not ours.
    MDB_dbi main_table;
    VEXLIN_TRY_STATUS(txn.check(mdb_dbi_open(txn.get(), nullptr, 0, &main_table)));
    VEXLIN_ASSIGN_OR_RETURN(uint64_t entries, [&]() -> Result<uint64_t> {
      MDB_stat stat;
      int src = mdb_stat(txn.get(), main_table, &stat);
      if (src != 0) return lmdb_error(src);
      return static_cast<uint64_t>(stat.ms_entries);
    }());
    if (entries != 0) return EngineError::store("DB corrupted: not a Vexlin database");
    VEXLIN_TRY_STATUS(txn.check(mdb_dbi_open(txn.get(), kMetaTable, MDB_CREATE, &meta)));
    std::string version;
    ByteWriter(&version).u32(kFormatVersion);
    VEXLIN_TRY_STATUS(put_raw(txn, meta, kFormatVersionKey, version));
  } else if (rc == MDB_INCOMPATIBLE) {
    return EngineError::store("DB corrupted: not a Vexlin database");
  } else if (rc != 0) {
    return lmdb_error(rc);
  } else {
    VEXLIN_TRY_STATUS(check_format_version(txn, meta));
  }
  TableHandles handles{};
  for (size_t i = 0; i < kTables.size(); ++i) {
    VEXLIN_ASSIGN_OR_RETURN(handles[i], open_table(txn, meta, kTables[i], &created));
  }
  // Committing keeps the table handles (an abort would close them); with
  // nothing created the commit writes nothing, and the seal stays.
  if (created) VEXLIN_TRY_STATUS(db.prepare_write());
  VEXLIN_TRY_STATUS(txn.commit());
  return handles;
}

}  // namespace vexlin
