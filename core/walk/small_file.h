// Reading the small control files the walk consults: ignore files, git's
// ".git" pointer file, its "commondir" file and its info/exclude, and the
// user's git config. Only regular files are ever read: a FIFO, socket, device
// or directory in their place counts as absent and is never opened for
// reading (a FIFO could block the walk forever). Inside the walked tree links
// are not followed, as git does for ".gitignore"; outside it (the git
// directory, the user's files) they are.
#pragma once

#include <string>

namespace vexlin {

struct SmallFile {
  enum class State { kRead, kAbsent, kFailed };
  State state = State::kAbsent;
  std::string contents;  // when kRead
  int error = 0;         // errno when kFailed
};

// `name` is opened relative to `dir_fd` (AT_FDCWD for a path).
SmallFile read_small_file_at(int dir_fd, const char* name, bool follow_links);

}  // namespace vexlin
