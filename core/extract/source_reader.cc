#include "core/extract/source_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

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

// Reads the whole file, or sets *too_large and reads nothing more once the
// file is found to hold more than max_bytes.
Result<std::string> read_bounded(const std::string& fs_path, uint64_t max_bytes, bool* too_large) {
  Fd fd(::open(fs_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return EngineError::io_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return EngineError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return EngineError::io_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return EngineError::io("not a regular file");
  // Known too large before a byte is read: a huge file costs no memory.
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    *too_large = true;
    return std::string();
  }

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
    if (filled > max_bytes) {  // it grew
      *too_large = true;
      return std::string();
    }
  }
  text.resize(filled);
  // One file in another encoding (a Latin-1 test fixture) must not stop a
  // whole run: its invalid bytes become U+FFFD. A newline is never part of an
  // invalid sequence, so line numbers are those of the bytes on disk.
  if (!is_valid_utf8(text)) return lossy_utf8(text);
  return text;
}

}  // namespace

Result<std::string> read_source_file(const std::string& fs_path) {
  bool too_large = false;
  return read_bounded(fs_path, UINT64_MAX, &too_large);
}

Result<std::optional<std::string>> read_source_file_up_to(const std::string& fs_path,
                                                          uint64_t max_bytes) {
  bool too_large = false;
  Result<std::string> text = read_bounded(fs_path, max_bytes, &too_large);
  if (!text.ok()) return std::move(text).take_error();
  if (too_large) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace vexlin
