#include "core/pipeline/database_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace vexlin {
namespace {

// Marks the private name a database is written under before it is renamed
// into place; its extension is never "grph", so catalogue listings skip it.
constexpr char kTempMarker[] = ".writing-";

void sync_parent_directory(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself is already atomic
  ::close(fd);
}

// A name beside db_path that no other run uses, and that the orphan cleanup
// recognises.
std::string private_path(const std::string& db_path) {
  static std::atomic<uint64_t> serial{0};
  return db_path + kTempMarker + std::to_string(::getpid()) + "-" +
         std::to_string(serial.fetch_add(1));
}

}  // namespace

std::string database_path_for(std::string_view cache_dir, std::string_view project_name) {
  std::string file_name(project_name);
  for (char& c : file_name) {
    if (c == '/') c = '_';
  }
  std::string path(cache_dir);
  path.append("/").append(file_name).append(".grph");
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

RetiredDatabase::RetiredDatabase(RetiredDatabase&& other) noexcept
    : store_(std::move(other.store_)), path_(std::move(other.path_)) {
  other.store_.reset();
}

RetiredDatabase::~RetiredDatabase() { remove(); }

void RetiredDatabase::remove() {
  if (!store_) return;
  // Unlinked before the lock goes with the handle, so that no other run's
  // cleanup can meet the file unlocked.
  ::unlink(path_.c_str());
  store_.reset();
}

Result<RetiredDatabase> retire_database(const std::string& db_path) {
  RetiredDatabase retired;
  struct stat st;
  if (::lstat(db_path.c_str(), &st) != 0) return retired;
  // Renamed while still locked: a concurrent run of the same project that
  // opened the file before it went then fails on the lock, instead of
  // removing it a second time. One that finds it already gone has nothing
  // left to remove.
  VEXLIN_ASSIGN_OR_RETURN(Store old, Store::open_to_remove(db_path));
  std::string path = private_path(db_path);
  if (::rename(db_path.c_str(), path.c_str()) != 0) {
    if (errno == ENOENT) return retired;
    return EngineError::io_errno(errno);
  }
  retired.store_.emplace(std::move(old));
  retired.path_ = std::move(path);
  return retired;
}

// The new database is written under a private name beside its final one and
// renamed into place once graph and stamps are committed. Two runs of
// same-named projects, or a query that created an empty file at the path
// while this run was working, can then never leave a file that mixes two
// graphs, or make this run write into someone else's file: the path always
// names one whole database, and the last run to finish wins.
Status write_database(const std::string& db_path, CodeGraph& graph, std::string_view project,
                      const std::function<Result<std::vector<FileStampEntry>>()>& stamps,
                      NodeTableOrders* node_orders) {
  std::string temp = private_path(db_path);
  Status written = [&]() -> Status {
    VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(temp));
    VEXLIN_TRY_STATUS(store.write_graph_releasing(graph, node_orders));
    VEXLIN_ASSIGN_OR_RETURN(std::vector<FileStampEntry> entries, stamps());
    VEXLIN_TRY_STATUS(store.write_file_hashes(project, entries));
    // Renamed while still held, so no other handle can slip in between.
    if (::rename(temp.c_str(), db_path.c_str()) != 0) return EngineError::io_errno(errno);
    sync_parent_directory(db_path);
    return Status();
  }();
  if (!written.ok()) ::unlink(temp.c_str());
  return written;
}

void remove_orphaned_temp_files(const std::string& db_path) {
  size_t slash = db_path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : db_path.substr(0, slash);
  std::string prefix = db_path.substr(slash == std::string::npos ? 0 : slash + 1) + kTempMarker;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* entry = ::readdir(d)) {
    std::string_view name(entry->d_name);
    if (name.substr(0, prefix.size()) != prefix) continue;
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
