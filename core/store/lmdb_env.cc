#include "core/store/lmdb_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/store/seal_memo.h"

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

constexpr char kSealMagic[8] = {'V', 'X', 'L', 'N', 'S', 'E', 'A', 'L'};
constexpr uint64_t kSealSize = 32;

void put_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// XXH3-64 of the file's first `length` bytes, read through short-lived
// read-only maps of a few MiB each (so the file's pages never all count as
// resident at once). The caller has checked that the file is at least that
// long, so no mapped page lies beyond the end of the file.
Result<uint64_t> hash_file(int fd, uint64_t length) {
  constexpr uint64_t kWindow = 16ull << 20;  // a multiple of every page size
  XXH3_state_t* state = XXH3_createState();
  if (!state) return os_store_error(ENOMEM);
  XXH3_64bits_reset(state);
  Status status;
  for (uint64_t offset = 0; offset < length && status.ok(); offset += kWindow) {
    const uint64_t n = std::min(kWindow, length - offset);
    void* map = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
      status = os_store_error(errno);
      break;
    }
    (void)::madvise(map, n, MADV_SEQUENTIAL);
    XXH3_64bits_update(state, map, n);
    ::munmap(map, n);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  if (!status.ok()) return std::move(status).take_error();
  return hash;
}

// Files whose seal this process has verified (or written), by identity: a
// query on a database of hundreds of megabytes would otherwise hash the whole
// file on every call, many times the cost of the query itself. Any change
// made to a file through the file system moves its change time (which no
// program can set back) and usually its size and modification time, and a
// replaced file is another inode; so a file whose identity is unchanged since
// its seal was checked still holds the bytes that were checked, and is not
// hashed again in this process. Bounded: the oldest identity goes first.
//
// File times advance in coarse steps (a few milliseconds), so a change made
// right after a check could keep the checked times. An identity is therefore
// remembered only once its change time lies well in the past: any later
// change then gets a newer one.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// True once the file's change time lies far enough in the past that any
// later change gets a newer one.
bool settled(const FileIdentity& id, int64_t settled_ns = 200'000'000) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  const int64_t age_ns = (static_cast<int64_t>(now.tv_sec) - id.ctime.tv_sec) * 1000000000 +
                         (now.tv_nsec - id.ctime.tv_nsec);
  return age_ns >= settled_ns;
}

// The writer of a seal waits for its file to settle, so that the first
// process to query the new file need not hash it: 20 ms, several steps of
// the kernel's timestamp clock (1 to 10 ms), and at most 50 ms in all (a
// change time ahead of our clock, as a network file system may give, is
// left to a later reader's hash).
bool wait_until_settled(const FileIdentity& id) {
  constexpr int64_t kWriterSettledNs = 20'000'000;
  for (int waited_ms = 0; waited_ms <= 50; waited_ms += 5) {
    if (settled(id, kWriterSettledNs)) return true;
    ::usleep(5000);
  }
  return false;
}

std::mutex& verified_seals_lock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

class VerifiedSeals {
 public:
  bool contains(const FileIdentity& id) {
    std::lock_guard<std::mutex> lock(verified_seals_lock());
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }
  void add_if_settled(const FileIdentity& id, int64_t settled_ns = 200'000'000) {
    if (!settled(id, settled_ns)) return;
    std::lock_guard<std::mutex> lock(verified_seals_lock());
    // Other identities of the same file are stale now.
    std::erase_if(ids_, [&](const FileIdentity& o) { return o.dev == id.dev && o.ino == id.ino; });
    if (ids_.size() >= kMax) ids_.erase(ids_.begin());
    ids_.push_back(id);
  }

 private:
  static constexpr size_t kMax = 64;
  std::vector<FileIdentity> ids_;
};

VerifiedSeals& verified_seals() {
  // Never destroyed: used until exit. A child forked while another thread
  // held the lock must not inherit it locked, hence the fork handlers.
  static VerifiedSeals* seals = [] {
    auto* created = new VerifiedSeals;
    ::pthread_atfork([] { verified_seals_lock().lock(); }, [] { verified_seals_lock().unlock(); },
                     [] { verified_seals_lock().unlock(); });
    return created;
  }();
  return *seals;
}

// Environments kept mapped between handles. Every query opens the database,
// and a fresh LMDB environment maps the file anew: each call then pays a page
// fault for every page it reads and the unmapping of the whole file at its
// end, on a large database more than the lookups themselves. A handle that
// neither wrote nor found an unchecked file therefore leaves its environment
// here when it is released (the file lock goes as before), and the next open
// of a file with the same identity, under its own lock, takes it over
// instead of mapping the file again. LMDB reads the newest meta page at every
// transaction, and the identity rule of the verified seals guarantees the
// bytes are the ones checked. Another identity of the same file retires the
// entry; so does a fork (an environment belongs to the process that opened
// it). A few entries at most: each holds a map of its file.
class ParkedEnvironments {
 public:
  static ParkedEnvironments& get() {
    // Never destroyed: in use until exit. A child forked while another
    // thread held the lock must not inherit it locked.
    static ParkedEnvironments* parked = [] {
      auto* created = new ParkedEnvironments;
      ::pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); });
      return created;
    }();
    return *parked;
  }

  // The environment parked for exactly this identity, taken out of the
  // cache, or null. Entries of the same file under another identity, and
  // entries inherited from a parent process, are closed on the way.
  MDB_env* take(const FileIdentity& id, bool* sealed) {
    std::vector<MDB_env*> retired;
    MDB_env* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex());
      const pid_t pid = ::getpid();
      for (auto it = entries_.begin(); it != entries_.end();) {
        const bool same_file = it->id.dev == id.dev && it->id.ino == id.ino;
        if (it->pid == pid && it->id == id && found == nullptr) {
          found = it->env;
          *sealed = it->sealed;
        } else if (it->pid != pid || same_file) {
          retired.push_back(it->env);
        } else {
          ++it;
          continue;
        }
        it = entries_.erase(it);
      }
      if (found != nullptr) ++reused_;
    }
    for (MDB_env* env : retired) mdb_env_close(env);
    return found;
  }

  void park(const FileIdentity& id, MDB_env* env, bool sealed) {
    MDB_env* evicted = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex());
      if (entries_.size() >= kMax) {
        evicted = entries_.front().env;
        entries_.erase(entries_.begin());
      }
      entries_.push_back(Entry{id, env, sealed, ::getpid()});
    }
    if (evicted != nullptr) mdb_env_close(evicted);
  }

  uint64_t reused() {
    std::lock_guard<std::mutex> lock(mutex());
    return reused_;
  }

 private:
  struct Entry {
    FileIdentity id;
    MDB_env* env;
    bool sealed;
    pid_t pid;
  };
  static std::mutex& mutex() {
    static std::mutex* mu = new std::mutex;
    return *mu;
  }
  static constexpr size_t kMax = 2;
  std::vector<Entry> entries_;
  uint64_t reused_ = 0;
};

// Checks the seal of a file of file_size bytes whose LMDB pages need
// `needed` bytes. True when the file carries a (valid) seal.
Result<bool> verify_seal(const std::string& path, int fd, uint64_t file_size, uint64_t needed,
                         uint64_t page_size, bool check_hash) {
  if (page_size == 0) return EngineError::store("DB corrupted: page size 0");
  const uint64_t tail = (file_size - needed) % page_size;
  if (tail == 0) return false;  // whole pages: no seal
  auto corrupted = [](const char* why) {
    return EngineError::store(std::string("DB corrupted: ") + why);
  };
  if (tail != kSealSize) return corrupted("the file is not a whole number of pages");
  const uint64_t covered = file_size - kSealSize;
  unsigned char trailer[kSealSize];
  if (::pread(fd, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    return os_store_error(errno ? errno : EIO);
  }
  if (std::memcmp(trailer, kSealMagic, 8) != 0 || get_u64(trailer + 8) != covered ||
      get_u64(trailer + 24) != 0) {
    return corrupted("damaged seal");
  }
  if (!check_hash) return true;
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_store_error(errno);
  const FileIdentity identity = identity_of(st);
  const bool same_size = static_cast<uint64_t>(st.st_size) == file_size;
  if (same_size && verified_seals().contains(identity)) return true;
  // Verified by an earlier process (see seal_memo.h): the same identity
  // with the same recorded hash.
  if (same_size && seal_memo_contains(path, identity, get_u64(trailer + 16))) {
    verified_seals().add_if_settled(identity);
    return true;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t hash, hash_file(fd, covered));
  if (hash != get_u64(trailer + 16)) {
    return corrupted("checksum mismatch (the file was damaged or changed by another program)");
  }
  if (settled(identity)) {
    verified_seals().add_if_settled(identity);
    seal_memo_record(path, identity, hash);
  }
  return true;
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

Result<Database> Database::open(const std::string& path, bool check_seal) {
  // O_NOFOLLOW: a symbolic link planted at the file name must not redirect
  // the database (and its creation) to another file.
  int raw_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (raw_fd < 0) return os_store_error(errno);
  FdGuard fd(raw_fd);
  if (::flock(raw_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return EngineError::store("Database already open. Cannot acquire lock.");
    }
    return os_store_error(errno);
  }
  struct stat st;
  if (::fstat(raw_fd, &st) != 0) return os_store_error(errno);
  if (!S_ISREG(st.st_mode)) return EngineError::store("DB corrupted: not a regular file");
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);

  // A parked environment serves only a handle that will check the seal, and
  // only for a file whose identity is the one checked when it was parked.
  if (check_seal) {
    bool parked_sealed = false;
    if (MDB_env* parked = ParkedEnvironments::get().take(identity_of(st), &parked_sealed)) {
      return Database(path, fd.release(), parked, false, parked_sealed, parked_sealed,
                      identity_of(st));
    }
  } else {
    bool ignored = false;
    // Opened to be removed: nothing of the file is to stay mapped.
    if (MDB_env* parked = ParkedEnvironments::get().take(identity_of(st), &ignored)) {
      mdb_env_close(parked);
    }
  }

  EnvGuard env;
  int rc = mdb_env_create(&env.env);
  if (rc != 0) return lmdb_error(rc);
  if ((rc = mdb_env_set_maxdbs(env.env, kMaxTables)) != 0) return lmdb_error(rc);
  uint64_t map_size = round_up_mib(std::max(kMinMapSize, file_size * 2));
  if ((rc = mdb_env_set_mapsize(env.env, map_size)) != 0) return lmdb_error(rc);

  // Hand LMDB the inode we hold locked. Without /proc, fall back to the path
  // and verify below that it still names the same file.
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

  VEXLIN_TRY_STATUS(mark_close_on_exec(st));

  // A file cut short would make LMDB touch unmapped pages (SIGBUS) on the
  // first read; refuse it while nothing beyond the meta pages was read.
  MDB_envinfo info;
  MDB_stat stat;
  if ((rc = mdb_env_info(env.env, &info)) != 0) return lmdb_error(rc);
  if ((rc = mdb_env_stat(env.env, &stat)) != 0) return lmdb_error(rc);
  uint64_t needed = (static_cast<uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  if (::fstat(raw_fd, &st) != 0) return os_store_error(errno);
  if (static_cast<uint64_t>(st.st_size) < needed) {
    return EngineError::store("DB corrupted: file is truncated (" + std::to_string(st.st_size) +
                              " bytes, its pages need " + std::to_string(needed) + ")");
  }
  VEXLIN_ASSIGN_OR_RETURN(bool sealed, verify_seal(path, raw_fd, static_cast<uint64_t>(st.st_size),
                                                   needed, stat.ms_psize, check_seal));

  MDB_env* e = std::exchange(env.env, nullptr);
  return Database(path, fd.release(), e, file_size == 0, sealed, sealed && check_seal,
                  identity_of(st));
}

Database::Database(Database&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      env_(std::exchange(other.env_, nullptr)),
      was_empty_(other.was_empty_),
      sealed_(other.sealed_),
      seal_checked_(other.seal_checked_),
      modified_(std::exchange(other.modified_, false)),
      opened_(other.opened_) {}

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
  }
  return *this;
}

Database::~Database() { reset(); }

uint64_t Database::reused_environments() { return ParkedEnvironments::get().reused(); }

void Database::reset() {
  if (env_ && modified_) seal();
  // Kept mapped for the next handle on the same bytes: only a checked file
  // this handle did not change, still as it was at open, and settled.
  if (env_ && !modified_ && seal_checked_ && fd_ >= 0) {
    struct stat st;
    if (::fstat(fd_, &st) == 0 && identity_of(st) == opened_ && settled(opened_)) {
      ParkedEnvironments::get().park(opened_, std::exchange(env_, nullptr), sealed_);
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

Status Database::prepare_write() {
  modified_ = true;
  if (!sealed_) return Status::ok_status();
  struct stat st;
  if (::fstat(fd_, &st) != 0) return os_store_error(errno);
  if (::ftruncate(fd_, st.st_size - static_cast<off_t>(kSealSize)) != 0 || ::fdatasync(fd_) != 0) {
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
  unsigned char trailer[kSealSize] = {};
  std::memcpy(trailer, kSealMagic, 8);
  put_u64(trailer + 8, covered);
  Result<uint64_t> hash = hash_file(fd_, covered);
  if (!hash.ok()) return;
  put_u64(trailer + 16, *hash);
  if (::pwrite(fd_, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    (void)::ftruncate(fd_, static_cast<off_t>(covered));  // no half seal
    return;
  }
  if (::fdatasync(fd_) != 0) return;
  sealed_ = true;
  // The hash was just taken from these bytes: once the file has settled,
  // later processes may trust it without hashing it again.
  if (::fstat(fd_, &st) == 0 && wait_until_settled(identity_of(st))) {
    verified_seals().add_if_settled(identity_of(st), 0);
    seal_memo_record(path_, identity_of(st), *hash);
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
