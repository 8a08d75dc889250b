#include "core/query/file_stamp.h"

#include <sys/stat.h>

namespace vexlin {

std::optional<FileStamp> read_file_stamp(const std::string& fs_path) {
  if (fs_path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(fs_path.c_str(), &st) != 0) return std::nullopt;
  FileStamp stamp;
  // tv_sec is already whole seconds, rounded down; negative means before the
  // epoch, which has no representation in the stamp.
  stamp.mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  stamp.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return stamp;
}

}  // namespace vexlin
