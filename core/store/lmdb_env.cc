#include "core/store/lmdb_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/store/file_lock.h"
#include "core/store/seal.h"

namespace vexlin {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kMinMapSize = 256 * kMiB;
constexpr int kMaxTables = 16;

uint64_t round_up_mib(uint64_t n) { return (n + kMiB - 1) / kMiB * kMiB; }

// Closes a descriptor unless released; keeps early returns in open() tidy.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// LMDB 0.9 (0.9.31 too) opens its main descriptor on the file without O_CLOEXEC;
// mark every descriptor on our inode so that none leaks into a child program.
// (There is a window between LMDB's open and this call in which a concurrent
// fork+exec on another thread could inherit one; our own child processes
// close every descriptor above the standard three for that reason.)
Status mark_close_on_exec(const struct stat& file) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return Status::ok_status();  // no /proc: nothing we can enumerate
  const int dir_fd = ::dirfd(dir);
  Status status;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == dir_fd) continue;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC) && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      status = os_store_error(errno);
    }
  }
  ::closedir(dir);
  return status;
}

struct EnvGuard {
  MDB_env* env = nullptr;
  ~EnvGuard() {
    if (env) mdb_env_close(env);
  }
};

}  // namespace

EngineError os_store_error(int errnum) {
  return EngineError::store("I/O error: " + EngineError::os_error_text(errnum));
}

EngineError lmdb_error(int rc) {
  if (rc > 0) return os_store_error(rc);
  switch (rc) {
    case MDB_INVALID:
    case MDB_CORRUPTED:
    case MDB_PAGE_NOTFOUND:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
    case MDB_BAD_VALSIZE:
    case MDB_BAD_DBI:
      return EngineError::store(std::string("DB corrupted: ") + mdb_strerror(rc));
    default:
      return EngineError::store(mdb_strerror(rc));
  }
}

namespace {

// The file at path, opened (created when missing) and locked as this
// thread's lock policy says (file_lock.h). O_NOFOLLOW: a symbolic link
// planted at the file name must not redirect the database (and its
// creation) to another file. *shared: the lock taken is a shared one. A
// file with no pages yet (a reader too creates a missing one, as every open
// does) is always locked exclusively, since making its tables is a write.
Result<int> open_locked(const std::string& path, bool* shared) {
  int raw_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (raw_fd < 0) return os_store_error(errno);
  const LockPolicy policy = current_lock_policy();
  *shared = policy.kind == LockKind::kShared;
  Status locked = lock_file(raw_fd, policy.kind, policy.timeout_ms);
  if (locked.ok() && *shared) {
    struct stat st;
    if (::fstat(raw_fd, &st) != 0) {
      locked = os_store_error(errno);
    } else if (st.st_size == 0) {
      // Dropped first: two readers upgrading at once would otherwise each
      // wait for the other's shared lock.
      (void)::flock(raw_fd, LOCK_UN);
      *shared = false;
      locked = lock_file(raw_fd, writer_kind(policy), policy.timeout_ms);
    }
  }
  if (!locked.ok()) {
    ::close(raw_fd);
    return std::move(locked).take_error();
  }
  return raw_fd;
}

// An LMDB environment on the inode we hold locked (st describes it). Without
// /proc, LMDB gets the path, and the inode it opened is checked to be ours.
Status open_environment(EnvGuard& env, int raw_fd, const std::string& path, const struct stat& st) {
  int rc = mdb_env_create(&env.env);
  if (rc != 0) return lmdb_error(rc);
  if ((rc = mdb_env_set_maxdbs(env.env, kMaxTables)) != 0) return lmdb_error(rc);
  uint64_t map_size = round_up_mib(std::max(kMinMapSize, static_cast<uint64_t>(st.st_size) * 2));
  if ((rc = mdb_env_set_mapsize(env.env, map_size)) != 0) return lmdb_error(rc);
  std::string lmdb_path = "/proc/self/fd/" + std::to_string(raw_fd);
  if (::access(lmdb_path.c_str(), F_OK) != 0) lmdb_path = path;
  rc = mdb_env_open(env.env, lmdb_path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0666);
  if (rc != 0) return lmdb_error(rc);
  int lmdb_fd = -1;
  struct stat lst;
  if ((rc = mdb_env_get_fd(env.env, &lmdb_fd)) != 0) return lmdb_error(rc);
  if (::fstat(lmdb_fd, &lst) != 0) return os_store_error(errno);
  if (lst.st_dev != st.st_dev || lst.st_ino != st.st_ino) {
    return EngineError::store("DB corrupted: the database file was replaced while opening");
  }
  return mark_close_on_exec(st);
}

// A file cut short would make LMDB touch unmapped pages (SIGBUS) on the
// first read; refuse it while nothing beyond the meta pages was read. st is
// refreshed; the answer is the bytes LMDB's pages need, and the page size.
Result<std::pair<uint64_t, uint64_t>> check_length(MDB_env* env, int raw_fd, struct stat& st) {
  MDB_envinfo info;
  MDB_stat stat;
  int rc;
  if ((rc = mdb_env_info(env, &info)) != 0) return lmdb_error(rc);
  if ((rc = mdb_env_stat(env, &stat)) != 0) return lmdb_error(rc);
  uint64_t needed = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  if (::fstat(raw_fd, &st) != 0) return os_store_error(errno);
  if (static_cast<uint64_t>(st.st_size) < needed) {
    return EngineError::store("DB corrupted: file is truncated (" + std::to_string(st.st_size) +
                              " bytes, its pages need " + std::to_string(needed) + ")");
  }
  return std::make_pair(needed, static_cast<uint64_t>(stat.ms_psize));
}

}  // namespace

Result<Database> Database::open(const std::string& path, bool check_seal, SealForm form,
                                Durability durability) {
  VEXLIN_ASSIGN_OR_RETURN(Database db, open_file(path, check_seal, form));
  if (durability == Durability::kUnsynced) {
    const int rc = mdb_env_set_flags(db.env_, MDB_NOSYNC, 1);
    if (rc != 0) return lmdb_error(rc);
    db.synced_ = false;
  }
  return db;
}

Result<Database> Database::open_file(const std::string& path, bool check_seal, SealForm form) {
  bool shared = false;
  VEXLIN_ASSIGN_OR_RETURN(int raw_fd, open_locked(path, &shared));
  FdGuard fd(raw_fd);
  struct stat st;
  if (::fstat(raw_fd, &st) != 0) return os_store_error(errno);
  if (!S_ISREG(st.st_mode)) return EngineError::store("DB corrupted: not a regular file");
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  // A parked environment serves only a handle that will check the seal, and
  // only for a file whose identity is the one checked when it was parked.
  if (check_seal) {
    bool parked_sealed = false;
    if (MDB_env* parked = take_parked_environment(identity_of(st), &parked_sealed)) {
      // Parked only when sealed and checked; the trailer says which seal.
      FoundSeal found;
      if (parked_sealed) {
        found.sealed = true;
        if (std::optional<uint64_t> tail = page_seal_tail(raw_fd, file_size)) {
          found.form = SealForm::kPages;
          found.tail = *tail;
        } else {
          found.tail = kSealSize;
        }
      }
      Database db(path, fd.release(), parked, false, found, parked_sealed, identity_of(st), form);
      db.shared_ = shared;
      return db;
    }
  } else {
    bool ignored = false;
    // Opened to be removed: nothing of the file is to stay mapped.
    if (MDB_env* parked = take_parked_environment(identity_of(st), &ignored)) {
      mdb_env_close(parked);
    }
  }

  EnvGuard env;
  VEXLIN_TRY_STATUS(open_environment(env, raw_fd, path, st));
  VEXLIN_ASSIGN_OR_RETURN(auto length, check_length(env.env, raw_fd, st));
  VEXLIN_ASSIGN_OR_RETURN(FoundSeal found,
                          verify_seal(path, raw_fd, static_cast<uint64_t>(st.st_size), length.first,
                                      length.second, check_seal));
  MDB_env* e = std::exchange(env.env, nullptr);
  Database db(path, fd.release(), e, file_size == 0, found, found.sealed && check_seal,
              identity_of(st), form);
  db.shared_ = shared;
  return db;
}

Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      env_(std::exchange(other.env_, nullptr)),
      was_empty_(other.was_empty_),
      sealed_(other.sealed_),
      seal_checked_(other.seal_checked_),
      modified_(std::exchange(other.modified_, false)),
      opened_(other.opened_),
      tail_(other.tail_),
      form_(other.form_),
      had_page_seal_(other.had_page_seal_),
      synced_(other.synced_),
      shared_(other.shared_),
      tracking_(std::exchange(other.tracking_, std::nullopt)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    reset();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    env_ = std::exchange(other.env_, nullptr);
    was_empty_ = other.was_empty_;
    sealed_ = other.sealed_;
    seal_checked_ = other.seal_checked_;
    modified_ = std::exchange(other.modified_, false);
    opened_ = other.opened_;
    tail_ = other.tail_;
    form_ = other.form_;
    had_page_seal_ = other.had_page_seal_;
    synced_ = other.synced_;
    shared_ = other.shared_;
    tracking_ = std::exchange(other.tracking_, std::nullopt);
  }
  return *this;
}

Database::~Database() { reset(); }

uint64_t Database::reused_environments() { return parked_environments_reused(); }

void Database::reset() {
  if (env_ && modified_) seal();
  if (env_ && !synced_) (void)mdb_env_set_flags(env_, MDB_NOSYNC, 0);
  synced_ = true;
  // Kept mapped for the next handle on the same bytes: only a checked file
  // this handle did not change, still as it was at open, and settled.
  if (env_ && !modified_ && seal_checked_ && fd_ >= 0) {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && identity_of(st) == opened_ && settled(opened_)) {
      park_environment(opened_, std::exchange(env_, nullptr), sealed_);
    }
  }
  modified_ = false;
  // LMDB's own descriptors go first; closing ours last drops the lock only
  // once nothing of the environment is left.
  if (env_) mdb_env_close(std::exchange(env_, nullptr));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status Database::reserve_map(uint64_t extra_bytes) {
  MDB_envinfo info;
  MDB_stat stat;
  int rc = mdb_env_info(env_, &info);
  if (rc == 0) rc = mdb_env_stat(env_, &stat);
  if (rc != 0) return lmdb_error(rc);
  uint64_t used = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  uint64_t want = used + extra_bytes + extra_bytes / 2 + 64 * kMiB;
  if (info.me_mapsize >= want) return Status::ok_status();
  rc = mdb_env_set_mapsize(env_, round_up_mib(want));
  return rc == 0 ? Status::ok_status() : lmdb_error(rc);
}

Status Database::grow_map() {
  MDB_envinfo info;
  int rc = mdb_env_info(env_, &info);
  if (rc != 0) return lmdb_error(rc);
  rc = mdb_env_set_mapsize(env_, round_up_mib(static_cast<uint64_t>(info.me_mapsize) * 2));
  return rc == 0 ? Status::ok_status() : lmdb_error(rc);
}

namespace {

// Every page on LMDB's free list as the last commit left it (the free list
// is LMDB's table 0: per freeing transaction, a count and the page
// numbers). None when the list does not read as expected.
std::optional<std::vector<uint64_t>> free_pages(MDB_env* env) {
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return std::nullopt;
  std::optional<std::vector<uint64_t>> pages(std::in_place);
  MDB_cursor* cursor = nullptr;
  if (mdb_cursor_open(txn, 0, &cursor) != 0) {
    mdb_txn_abort(txn);
    return std::nullopt;
  }
  MDB_val k, v;
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    const auto* bytes = static_cast<const unsigned char*>(v.mv_data);
    size_t count = 0;
    if (v.mv_size < sizeof count) break;
    std::memcpy(&count, bytes, sizeof count);
    if (v.mv_size != (count + 1) * sizeof count) break;
    for (size_t i = 1; i <= count; ++i) {
      size_t page = 0;
      std::memcpy(&page, bytes + i * sizeof page, sizeof page);
      pages->push_back(page);
    }
  }
  if (rc != MDB_NOTFOUND) pages.reset();
  mdb_cursor_close(cursor);
  mdb_txn_abort(txn);
  return pages;
}

}  // namespace

// Of a page-sealed file: before the first write the seal's table (checked at
// open) and LMDB's last page; before every write the free pages.
void Database::note_pages_to_rehash() {
  if (form_ != SealForm::kPages) return;
  if (!tracking_) {
    if (!sealed_ || !seal_checked_ || !had_page_seal_) return;  // the seal hashes every page
    struct stat st;
    MDB_envinfo info;
    if (::fstat(fd_, &st) != 0 || mdb_env_info(env_, &info) != 0) return;
    std::optional<std::vector<uint64_t>> table =
        read_page_table(fd_, static_cast<uint64_t>(st.st_size));
    if (!table) return;
    tracking_ = PageTracking{std::move(*table), static_cast<uint64_t>(info.me_last_pgno), {}};
  }
  std::optional<std::vector<uint64_t>> free = free_pages(env_);
  if (!free) {
    tracking_.reset();
    return;
  }
  tracking_->maybe_written.insert(tracking_->maybe_written.end(), free->begin(), free->end());
}

Status Database::prepare_write() {
  // Readers beside this handle may be reading the very pages a write
  // would change.
  if (shared_) return EngineError::store("cannot write through a handle opened for reading");
  modified_ = true;
  note_pages_to_rehash();
  if (!sealed_) return Status::ok_status();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_store_error(errno);
  if (::ftruncate(fd_, st.st_size - static_cast<off_t>(tail_)) != 0 ||
      (synced_ && ::fdatasync(fd_) != 0)) {
    return os_store_error(errno);
  }
  sealed_ = false;
  return Status::ok_status();
}

void Database::seal() {
  MDB_envinfo info;
  MDB_stat stat;
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0) return;
  const uint64_t covered = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < covered) return;
  // Pages past the last one (left by an abandoned transaction that spilled)
  // belong to nobody; the seal goes right after the last page.
  if (static_cast<uint64_t>(st.st_size) != covered &&
      ::ftruncate(fd_, static_cast<off_t>(covered)) != 0) {
    return;
  }
  if (form_ == SealForm::kWhole) {
    if (write_seal(path_, fd_, covered, synced_)) sealed_ = true;
    return;
  }
  std::vector<uint64_t> table;
  std::vector<uint64_t> rehash;
  if (tracking_) {
    table = std::move(tracking_->table);
    rehash = std::move(tracking_->maybe_written);
    rehash.push_back(0);  // the meta pages
    rehash.push_back(1);
    for (uint64_t page = tracking_->last_page + 1; page <= info.me_last_pgno; ++page) {
      rehash.push_back(page);
    }
    std::sort(rehash.begin(), rehash.end());
    rehash.erase(std::unique(rehash.begin(), rehash.end()), rehash.end());
  }
  const bool sealed = write_page_seal(path_, fd_, covered, stat.ms_psize, table,
                                      tracking_ ? &rehash : nullptr, synced_);
  tracking_.reset();
  if (sealed) {
    sealed_ = true;
    tail_ = (covered / stat.ms_psize) * 8 + kPageSealTrailerSize;
  }
}

void Database::sync_parent_directory() const {
  std::string dir = ".";
  if (auto slash = path_.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path_.substr(0, slash);
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  (void)::fsync(dfd);
  ::close(dfd);
}

Result<Txn> Txn::begin(const Database& db, bool read_only) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(db.env(), nullptr, read_only ? MDB_RDONLY : 0, &txn);
  if (rc != 0) return lmdb_error(rc);
  return Txn(txn);
}

Status Txn::check(int rc) {
  if (rc == 0) return Status::ok_status();
  if (rc == MDB_MAP_FULL) map_full_ = true;
  return lmdb_error(rc);
}

Status Txn::commit() {
  // LMDB frees the transaction whether or not the commit succeeds.
  int rc = mdb_txn_commit(std::exchange(txn_, nullptr));
  return check(rc);
}

Result<Cursor> Cursor::open(const Txn& txn, MDB_dbi dbi) {
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn.get(), dbi, &cursor);
  if (rc != 0) return lmdb_error(rc);
  return Cursor(cursor);
}

}  // namespace vexlin
