#include "core/pipeline/database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/store/file_lock.h"
#include "core/store/unsynced.h"

namespace vexlin {
namespace {

// Marks the private name a database is written under before it is renamed
// into place; its extension is never "grph", so catalogue listings skip it.
constexpr char kTempMarker[] = ".writing-";

// The longest file name Linux file systems take (NAME_MAX), in bytes.
constexpr size_t kMaxFileNameBytes = 255;
constexpr std::string_view kDatabaseExtension = ".grph";

// The stem of a project's database file name. Every stem that fits beside
// ".grph" is kept as it is. A longer one (a folder name of 251 to 255 bytes)
// becomes its first bytes, cut at a character boundary, then "-" and sixteen
// hexadecimal digits of a hash of the whole stem: 255 bytes in all, so the
// same project always finds the same file, two long names that share their
// first 233 bytes still get files of their own, and the shortened stem, which
// fits, maps to itself (the name list_projects shows finds the file again).
std::string fitted_database_stem(std::string stem) {
  constexpr size_t kLimit = kMaxFileNameBytes - kDatabaseExtension.size();
  if (stem.size() <= kLimit) return stem;
  constexpr size_t kHashDigits = 16;
  const uint64_t hash = XXH3_64bits(stem.data(), stem.size());
  size_t keep = kLimit - 1 - kHashDigits;
  // Never cut inside a UTF-8 sequence: the name must stay valid text.
  while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
  stem.resize(keep);
  char digits[kHashDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return stem + "-" + digits;
}

}  // namespace

void sync_parent_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself is already atomic
  ::close(fd);
}

// A name beside db_path that no other run uses, and that the orphan cleanup
// recognises: the database's file name, cut short when the suffix would pass
// the file-system limit, then the marker, the process id and a serial.
std::string private_path(const std::string& db_path) {
  static std::atomic<uint64_t> serial{0};
  const std::string suffix =
      kTempMarker + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  const size_t slash = db_path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  std::string path = db_path;
  if (path.size() - name_at + suffix.size() > kMaxFileNameBytes) {
    path.resize(name_at + kMaxFileNameBytes - suffix.size());
  }
  return path + suffix;
}

namespace {

// True for the names private_path gives: the marker, then digits, "-" and
// digits up to the end. A database name always ends in ".grph", so no
// project's database can match, whatever its project is called.
bool is_private_name(std::string_view name) {
  const size_t marker = name.rfind(kTempMarker);
  if (marker == std::string_view::npos) return false;
  std::string_view rest = name.substr(marker + sizeof(kTempMarker) - 1);
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string database_path_for(std::string_view cache_dir, std::string_view project_name) {
  std::string file_name(project_name);
  for (char& c : file_name) {
    if (c == '/') c = '_';
  }
  file_name = fitted_database_stem(file_name);
  std::string path(cache_dir);
  path.append("/").append(file_name).append(kDatabaseExtension);
  return path;
}

Status prepare_cache_dir(std::string_view cache_dir) {
  std::string dir(cache_dir);
  // Create missing parents first, like mkdir -p.
  for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
    std::string prefix = dir.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return EngineError::message(EngineError::os_error_text(errno));
    }
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return EngineError::message(EngineError::os_error_text(errno));
  }
  // The cache directory has a fixed, well-known name in a shared place:
  // another local user could have created it first, or put a link there, to
  // plant or swap database files under us.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    return EngineError::message(EngineError::os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode)) {
    return EngineError::message("cache directory " + dir +
                                " is a symbolic link; refusing to use it");
  }
  if (!S_ISDIR(st.st_mode)) {
    return EngineError::message(EngineError::os_error_text(EEXIST));  // as mkdir -p reports it
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return EngineError::message("cache directory " + dir + " belongs to another user (uid " +
                                std::to_string(st.st_uid) + "); refusing to use it");
  }
  return Status();
}

Status check_previous_database(const std::string& db_path) {
  struct stat st;
  if (::lstat(db_path.c_str(), &st) != 0) return Status();
  // Written without a sync before a restart: its pages may be torn, so
  // LMDB is not let near them; only a holder stops the run.
  if (unsynced_before_restart(db_path)) {
    int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Status();
    const LockPolicy policy = current_lock_policy();
    Status locked = lock_file(fd, writer_kind(policy), policy.timeout_ms);
    ::close(fd);
    // Only a holder stops the run; another failure to lock says nothing of
    // the file, which is about to be replaced anyway.
    if (!locked.ok() && is_lock_held(locked.error())) return locked;
    return Status();
  }
  // Opened and released at once: the run must not hold the file, or queries
  // could not go on reading the old graph while the new one is built.
  VEXLIN_ASSIGN_OR_RETURN(Store old, Store::open_to_remove(db_path));
  return Status();
}

// The new database is written under a private name beside its final one and
// renamed over it once graph and stamps are committed. rename() replaces the
// old file in one step: until then every query reads the old graph, and a
// run that fails, is stopped or is killed (or a power cut) leaves it exactly
// as it was; the private file of a killed run is removed by a later run.
// Two runs of same-named projects, or a query that created an empty file at
// the path while this run was working, can never leave a file that mixes two
// graphs, or make this run write into someone else's file: the path always
// names one whole database, and the last run to finish wins. A query that
// holds the old file when the rename happens finishes on the old file.
Status write_database(const std::string& db_path, CodeGraph& graph, std::string_view project,
                      const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                      NodeTableOrders* node_orders, SealForm seal_form, RuleSet rules) {
  std::string temp = private_path(db_path);
  Status written = [&]() -> Status {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(temp, seal_form));
    VEXLIN_TRY_STATUS(store.write_graph_releasing(graph, node_orders));
    VEXLIN_ASSIGN_OR_RETURN(std::vector<FileStampEntry> entries, stamps());
    VEXLIN_TRY_STATUS(store.write_file_hashes(project, entries));
    if (rules != RuleSet::kEngine) VEXLIN_TRY_STATUS(store.write_rule_set(rule_set_name(rules)));
    // Renamed while still held, so no other handle can slip in between.
    if (::rename(temp.c_str(), db_path.c_str()) != 0) return EngineError::io_errno(errno);
    sync_parent_directory(db_path);
    // The file at the path is durable now, whatever updates left before.
    clear_unsynced_mark(db_path);
    return Status();
  }();
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

Status update_database(const std::string& db_path, const CodeGraph& graph, std::string_view project,
                       const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                       StageTimes* times) {
  {
    // The graph is a cache of the source: an update does not wait for the
    // disk. The file is marked first (once per boot), so that after a crash
    // of the system it is rebuilt rather than trusted.
    const Durability durability =
        mark_unsynced(db_path) ? Durability::kUnsynced : Durability::kSynced;
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path, SealForm::kPages, durability));
    VEXLIN_ASSIGN_OR_RETURN(std::vector<FileStampEntry> entries, stamps());
    mark_stage(times, "in place: opened, stamps");
    VEXLIN_ASSIGN_OR_RETURN(Store::Difference written,
                            store.write_graph_difference(graph, project, entries));
    (void)written;
    mark_stage(times, "in place: difference committed");
  }
  mark_stage(times, "in place: released, sealed");
  return Status();
}

void remove_orphaned_temp_files(std::string_view cache_dir) {
  const std::string dir = cache_dir.empty() ? "." : std::string(cache_dir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = ::readdir(d)) {
    std::string_view name(entry->d_name);
    // Any project's: a killed run of a project that is never indexed again
    // would otherwise leave its file (gigabytes for a large one) for good.
    if (!is_private_name(name)) continue;
    std::string full = dir + "/" + std::string(name);
    // A writer holds its file's lock from the moment it opens it; a file whose
    // lock is free, and that has not changed for a while, was left by a run
    // that was killed.
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 ::time(nullptr) - st.st_mtim.tv_sec > 10 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) ::unlink(full.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace vexlin
