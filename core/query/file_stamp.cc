#include "core/query/file_stamp.h"

#include <sys/stat.h>

namespace vexlin {

std::optional<FileStamp> read_file_stamp(const std::string& fs_path) {
  if (fs_path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(fs_path.c_str(), &st) != 0) return std::nullopt;
  return walked_file_stamp({true, st.st_mtim.tv_sec, st.st_size});
}

std::optional<FileStamp> walked_file_stamp(const WalkedMetadata& metadata) {
  if (!metadata.read) return std::nullopt;
  FileStamp stamp;
  // Seconds are whole, rounded down; negative means before the epoch, which
  // has no representation in the stamp.
  stamp.mtime = metadata.mtime_seconds > 0 ? static_cast<uint64_t>(metadata.mtime_seconds) : 0;
  stamp.size = metadata.size > 0 ? static_cast<uint64_t>(metadata.size) : 0;
  return stamp;
}

}  // namespace vexlin
