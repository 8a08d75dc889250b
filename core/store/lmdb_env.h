// RAII ownership of the LMDB pieces behind a Store: the locked database file,
// the environment, transactions and cursors, and the translation of LMDB and
// operating-system failures into the store's messages.
//
// One database is one file (MDB_NOSUBDIR) with no lock file beside it
// (MDB_NOLOCK). Exclusion comes from a flock on the file itself (exclusive
// and non-blocking unless the thread's lock policy says otherwise:
// file_lock.h), taken on a descriptor we open before LMDB sees the file and
// held until the Database is destroyed; LMDB is handed that very inode through
// /proc/self/fd, so a path swapped between our open and LMDB's cannot redirect
// it. Commits are fully synchronous (no MDB_NOSYNC / MDB_NOMETASYNC), except
// for a handle opened Durability::kUnsynced (in-place updates: unsynced.h),
// which syncs neither its commits nor its seal.
//
// A handle that changed the file seals it when released, and open() checks
// the seal before LMDB reads anything beyond its meta pages (seal.h).
// Environments and checked seals are kept between handles of one process
// (env_cache.h).
//
// Not thread-safe: a Database and its transactions belong to one thread.
// Destruction order matters and is enforced by scope: Cursor before Txn,
// Txn before Database.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/env_cache.h"
#include "core/store/seal.h"
#include "core/store/unsynced.h"

namespace vexlin {

inline constexpr uint64_t kMaxValueLength = 3ull << 30;

// "I/O error: ..." for errno values, "DB corrupted: ..." for damage reported
// by LMDB, LMDB's own text otherwise.
EngineError lmdb_error(int rc);
EngineError os_store_error(int errnum);

inline MDB_val to_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
inline std::string_view from_val(const MDB_val& v) {
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

class Database {
 public:
  // Opens or creates the file, locks it, opens the LMDB environment and checks
  // that the file is not shorter than the pages its meta page claims.
  // check_seal false skips hashing the file behind a seal (its trailer is
  // still read): for a file that is opened only to be deleted.
  // form: the seal a write of this handle leaves (a file that carries a page
  // seal keeps one whatever is asked).
  // durability kUnsynced: commits, the seal's removal and the seal are not
  // synced; the caller marks the file first (mark_unsynced).
  static Result<Database> open(const std::string& path, bool check_seal = true,
                               SealForm form = SealForm::kWhole,
                               Durability durability = Durability::kSynced);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  MDB_env* env() const { return env_; }
  // True when the file was empty at open (a brand-new database).
  bool was_empty() const { return was_empty_; }
  const std::string& path() const { return path_; }

  // Grows the memory map (never shrinks) so that at least extra_bytes more
  // than the pages in use fit. Only while no transaction is active.
  Status reserve_map(uint64_t extra_bytes);
  // Doubles the memory map; used when a write transaction hit MDB_MAP_FULL.
  Status grow_map();
  // Best effort: makes the directory entry of a new file durable.
  void sync_parent_directory() const;
  // Call before each write transaction that may change the file: removes
  // the seal (durably), and marks the file for sealing on release. Of a
  // page-sealed file it also notes which pages the transaction can write.
  Status prepare_write();
  // True when open() checked the file's seal against its bytes and nothing
  // was written since: every value in it is one our writer stored, so
  // readers may trust stored counts and stop a scan early.
  bool contents_checked() const { return seal_checked_ && !modified_; }
  // Opened under a shared lock (file_lock.h): for reading only.
  bool shared() const { return shared_; }

  // Environments kept mapped between handles (env_cache.h): how many
  // opens took one over, for tests and benchmarks.
  static uint64_t reused_environments();

 private:
  Database(std::string path, int fd, MDB_env* env, bool was_empty, const FoundSeal& found,
           bool seal_checked, const FileIdentity& opened, SealForm form)
      : path_(std::move(path)),
        fd_(fd),
        env_(env),
        was_empty_(was_empty),
        sealed_(found.sealed),
        seal_checked_(seal_checked),
        opened_(opened),
        tail_(found.tail),
        form_(found.sealed && found.form == SealForm::kPages ? SealForm::kPages : form),
        had_page_seal_(found.sealed && found.form == SealForm::kPages) {}
  static Result<Database> open_file(const std::string& path, bool check_seal, SealForm form);
  void reset();
  // Writes the seal after LMDB's last page; best effort (a failure leaves a
  // valid, unsealed file).
  void seal();
  void note_pages_to_rehash();

  // Which pages a write transaction can have written, found without asking
  // LMDB to report them: a page it allocates comes either from the free
  // list the last commit left (LMDB reuses no other page) or from past the
  // last page, and the commit writes one of the two meta pages. So after
  // in-place transactions only those pages are hashed again for the seal.
  struct PageTracking {
    std::vector<uint64_t> table;          // the page hashes of the seal at open
    uint64_t last_page = 0;               // LMDB's last page before the first write
    std::vector<uint64_t> maybe_written;  // the free pages before each write
  };

  std::string path_;
  int fd_ = -1;
  MDB_env* env_ = nullptr;
  bool was_empty_ = false;
  bool sealed_ = false;        // the file ends with a seal
  bool seal_checked_ = false;  // ... verified against the bytes at open
  bool modified_ = false;      // a write may have changed the file: seal on release
  FileIdentity opened_;        // the file as open() found (and checked) it
  uint64_t tail_ = 0;          // bytes after LMDB's pages while sealed
  SealForm form_ = SealForm::kWhole;
  bool had_page_seal_ = false;  // open() found a page seal
  bool synced_ = true;          // commits and seal are made durable
  bool shared_ = false;         // locked shared: reads only
  std::optional<PageTracking> tracking_;
};

// A transaction; aborted on destruction unless committed.
class Txn {
 public:
  static Result<Txn> begin(const Database& db, bool read_only);

  Txn(Txn&& other) noexcept : txn_(other.txn_), map_full_(other.map_full_) { other.txn_ = nullptr; }
  Txn& operator=(Txn&&) = delete;
  Txn(const Txn&) = delete;
  ~Txn() {
    if (txn_) mdb_txn_abort(txn_);
  }

  MDB_txn* get() const { return txn_; }
  Status commit();
  // Turns an LMDB return code into a Status, remembering MDB_MAP_FULL so the
  // caller can grow the map and retry the whole transaction.
  Status check(int rc);
  bool map_full() const { return map_full_; }

 private:
  explicit Txn(MDB_txn* txn) : txn_(txn) {}
  MDB_txn* txn_;
  bool map_full_ = false;
};

class Cursor {
 public:
  static Result<Cursor> open(const Txn& txn, MDB_dbi dbi);
  Cursor(Cursor&& other) noexcept : cursor_(other.cursor_) { other.cursor_ = nullptr; }
  Cursor& operator=(Cursor&&) = delete;
  Cursor(const Cursor&) = delete;
  ~Cursor() {
    if (cursor_) mdb_cursor_close(cursor_);
  }
  MDB_cursor* get() const { return cursor_; }

 private:
  explicit Cursor(MDB_cursor* cursor) : cursor_(cursor) {}
  MDB_cursor* cursor_;
};

}  // namespace vexlin
