#include "core/query/source_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/text.h"

namespace vexlin {
namespace {

// Closes the descriptor on every path out of read_utf8_file.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string join_repo_path(std::string_view repo_path, std::string_view file_path) {
  if (!file_path.empty() && file_path.front() == '/') return std::string(file_path);
  std::string joined;
  joined.reserve(repo_path.size() + 1 + file_path.size());
  joined.append(repo_path);
  if (!repo_path.empty() && repo_path.back() != '/') joined.push_back('/');
  joined.append(file_path);
  return joined;
}

Result<std::string> read_utf8_file(const std::string& path) {
  // A NUL byte would silently cut the path short at the system call.
  if (path.find('\0') != std::string::npos) {
    return EngineError::io("file name contained an unexpected NUL byte");
  }
  // The file is named by a stored path and read at query time: by then it may
  // have become a FIFO (whose open would wait for a writer and whose read
  // would wait for data), a socket or a device. O_NONBLOCK makes the open
  // return at once, and only a regular file is read; for a regular file the
  // flag changes nothing. O_NOCTTY keeps a terminal from becoming ours.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return EngineError::io_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return EngineError::io_errno(errno);
  if (S_ISDIR(st.st_mode)) return EngineError::io_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return EngineError::io("not a regular file");
  std::string contents;
  if (st.st_size > 0) contents.reserve(static_cast<size_t>(st.st_size));
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return EngineError::io_errno(errno);
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  // Read by the same rule as the index run read it (invalid bytes become
  // U+FFFD), so the lines a node names are the lines shown.
  if (!is_valid_utf8(contents)) return lossy_utf8(contents);
  return contents;
}

std::vector<std::string_view> split_source_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    size_t end = newline;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = newline + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, size_t first, size_t end) {
  std::string joined;
  for (size_t i = first; i < end; ++i) {
    if (i > first) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

}  // namespace vexlin
