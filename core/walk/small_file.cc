#include "core/walk/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/walk/unique_fd.h"

namespace vexlin {
namespace {

bool counts_as_absent(int err) {
  // ELOOP: a link where links are not followed. ENXIO: a socket.
  return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENXIO;
}

SmallFile failed(int err) {
  if (counts_as_absent(err)) return {};
  return {SmallFile::State::kFailed, {}, err};
}

}  // namespace

SmallFile read_small_file_at(int dir_fd, const char* name, bool follow_links) {
  struct stat st;
  int stat_flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(dir_fd, name, &st, stat_flags) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return {};
  // O_NONBLOCK in case the entry was swapped for a FIFO since the stat.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(openat(dir_fd, name, flags));
  if (!fd) return failed(errno);
  if (fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return {};
  SmallFile out;
  out.state = SmallFile::State::kRead;
  char buf[16384];
  while (true) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    out.contents.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace vexlin
