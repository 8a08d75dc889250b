/*
 * Keeps a marker file beside a database that names the boot during which the file was last written
 * without a sync, so a later boot can tell that the file may be torn. mark_unsynced writes the
 * marker through a temporary file, fdatasync, rename and a directory fsync, and does nothing when
 * the marker already names this boot. unsynced_before_restart compares the marker with the current
 * boot id, and clear_unsynced_mark deletes it. read_small_file is the one reader for both the
 * marker and the kernel's boot id.
 */
#include "core/store/unsynced.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vexlin {
namespace {

// Reads stop at this many bytes; a marker holds one boot id and a newline.
constexpr size_t kMaxMarkerBytes = 128;

// The whole content of a small file, or none ("" also for a missing file).
std::string read_small_file(const std::string& path) {
  // With O_NOFOLLOW a symlink at the path fails the open and reads as no content.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  char buf[kMaxMarkerBytes];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  // A read error and an empty file both give "".
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The fsync on the parent directory makes a rename durable; failures are ignored. "repo.grph"
// syncs ".", "/repo.grph" syncs "/".
void sync_directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string current_boot_id() {
  // The variable is checked on every call, so a test can change it between calls; the kernel's id
  // is read once per process.
  if (const char* injected = std::getenv("VEXLIN_TEST_BOOT_ID")) return injected;
  static const std::string kernel = read_small_file("/proc/sys/kernel/random/boot_id");
  return kernel;
}

// "/data/repo.grph" gives "/data/repo.nosync"; "repo.db" gives "repo.db.nosync".
std::string unsynced_marker_path(const std::string& db_path) {
  std::string path = db_path;
  if (path.ends_with(".grph")) path.resize(path.size() - 5);
  return path + ".nosync";
}

bool mark_unsynced(const std::string& db_path) {
  const std::string boot = current_boot_id();
  if (boot.empty()) return false;
  const std::string path = unsynced_marker_path(db_path);
  // Already marked during this boot: no write and no sync.
  if (read_small_file(path) == boot) return true;
  // Written aside and renamed, so a marker is never half a boot id.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  const std::string line = boot + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       ::fdatasync(fd) == 0;
  ::close(fd);
  // On failure the temporary file is removed and any existing marker is left as it was.
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  sync_directory_of(path);
  return true;
}

bool unsynced_before_restart(const std::string& db_path) {
  const std::string marked = read_small_file(unsynced_marker_path(db_path));
  // A missing marker gives false; when the boot id cannot be read, any non-empty marker counts as
  // another boot.
  return !marked.empty() && marked != current_boot_id();
}

void clear_unsynced_mark(const std::string& db_path) {
  (void)::unlink(unsynced_marker_path(db_path).c_str());
}

}  // namespace vexlin
