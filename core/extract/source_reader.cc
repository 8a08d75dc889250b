#include "core/extract/source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text.h"

namespace vexlin {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_source_file(const std::string& fs_path) {
  Fd fd(::open(fs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return EngineError::io_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return EngineError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return EngineError::io_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return EngineError::io("not a regular file");

  std::string text;
  // The size is a hint only: the file may change while it is read.
  text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() * 2 + 4096);
    ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return EngineError::io_errno(errno);
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  text.resize(filled);
  // One file in another encoding (a Latin-1 test fixture) must not stop a
  // whole run: its invalid bytes become U+FFFD. A newline is never part of an
  // invalid sequence, so line numbers are those of the bytes on disk.
  if (!is_valid_utf8(text)) return lossy_utf8(text);
  return text;
}

}  // namespace vexlin
