// RAII ownership of the LMDB pieces behind a Store: the locked database file,
// the environment, transactions and cursors, and the translation of LMDB and
// operating-system failures into the store's messages.
//
// One database is one file (MDB_NOSUBDIR) with no lock file beside it
// (MDB_NOLOCK). Exclusion comes from an exclusive, non-blocking flock on the
// file itself, taken on a descriptor we open before LMDB sees the file and
// held until the Database is destroyed; LMDB is handed that very inode through
// /proc/self/fd, so a path swapped between our open and LMDB's cannot redirect
// it. Commits are fully synchronous (no MDB_NOSYNC / MDB_NOMETASYNC).
//
// The seal. LMDB trusts its pages: a damaged byte in a branch page or a node
// header makes it follow a wild offset (a crash) or read another record (a
// wrong answer), and nothing in the stored values can tell. So a handle that
// changed the file leaves a seal behind when it is released: a 32-byte
// trailer after LMDB's last page,
//   off 0   8 bytes  "VXLNSEAL"
//   off 8   u64 le   covered length (LMDB's pages: a whole number of pages)
//   off 16  u64 le   XXH3-64 of the covered bytes
//   off 24  u64 le   reserved, 0
// and open() verifies it before LMDB reads anything beyond its meta pages:
// a file of N pages plus 32 bytes must carry a seal that matches, or it is
// "DB corrupted". A file of whole pages has no seal (written before seals
// existed, by another LMDB program, or by a writer killed before sealing)
// and is opened as before. The first write of a handle removes the seal (and
// syncs that) before LMDB touches the file, so a writer killed at any point
// leaves either a sealed file or an unsealed, consistent one, never a stale
// seal. The trailer is outside LMDB's pages, so the logical layout is
// unchanged.
//
// What the check costs, and why it is paid once per file version, not once
// per process. Hashing is one XXH3 pass over the file (a tenth of a second
// for 500 MB, and with a cold page cache a read of the whole file from disk
// before a query that needs a few pages); every command-line call is a new
// process, so paying it per process made every first query slow. A check
// only has to be paid again when the bytes may have changed, and any change
// made through the file system moves the file's change time, which no
// program can set back; a replaced file is another inode. So a verified seal
// is remembered by the file's identity (device, inode, size, modification
// and change times to the nanosecond) with the hash it recorded: within the
// process, and across processes in a small memo beside the database (see
// seal_memo.h), written once the change time lies a few timestamp steps in
// the past, so that every later change is told apart. The writer, which
// hashed the bytes it wrote, records its own file once that much time has
// passed (a few tens of milliseconds at the end of the write), so even the
// first query after an index run hashes nothing. Damage that does not go
// through the file system (a disk flipping bits under an unchanged inode)
// is not seen by a process that trusts the memo; damage written by any
// program is, since its write moves the change time and the next open hashes
// the file again. Figures: bench/store.md.
//
// Not thread-safe: a Database and its transactions belong to one thread.
// Destruction order matters and is enforced by scope: Cursor before Txn,
// Txn before Database.
#pragma once

#include <lmdb.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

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

// What the file system says of a file: equal identities mean unchanged bytes
// once the change time lies well in the past (see lmdb_env.cc).
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

class Database {
 public:
  // Opens or creates the file, locks it, opens the LMDB environment and checks
  // that the file is not shorter than the pages its meta page claims.
  // check_seal false skips hashing the file behind a seal (its trailer is
  // still read): for a file that is opened only to be deleted.
  static Result<Database> open(const std::string& path, bool check_seal = true);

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
  // Call before the first write transaction that may change the file:
  // removes the seal (durably), and marks the file for sealing on release.
  Status prepare_write();
  // True when open() checked the file's seal against its bytes and nothing
  // was written since: every value in it is one our writer stored, so
  // readers may trust stored counts and stop a scan early.
  bool contents_checked() const { return seal_checked_ && !modified_; }

  // Environments kept mapped between handles (see lmdb_env.cc): how many
  // opens took one over, for tests and benchmarks.
  static uint64_t reused_environments();

 private:
  Database(std::string path, int fd, MDB_env* env, bool was_empty, bool sealed, bool seal_checked,
           const FileIdentity& opened)
      : path_(std::move(path)),
        fd_(fd),
        env_(env),
        was_empty_(was_empty),
        sealed_(sealed),
        seal_checked_(seal_checked),
        opened_(opened) {}
  void reset();
  // Writes the seal after LMDB's last page; best effort (a failure leaves a
  // valid, unsealed file).
  void seal();

  std::string path_;
  int fd_ = -1;
  MDB_env* env_ = nullptr;
  bool was_empty_ = false;
  bool sealed_ = false;        // the file ends with a seal
  bool seal_checked_ = false;  // ... verified against the bytes at open
  bool modified_ = false;      // a write may have changed the file: seal on release
  FileIdentity opened_;        // the file as open() found (and checked) it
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
