// The traversal under walk_repository: every regular file below a root that
// the ignore files and a directory-name filter let through, reported by its
// root-relative path. walk_repository adds the file filter, the language
// table and the ordering; tests and benchmarks use this layer directly to
// compare the raw walk with git.
//
// The traversal is iterative (an explicit stack, no recursion), so depth is
// limited by nothing but the file system. A directory's entries are read in
// one go, its ignore files are loaded, and then each entry is decided:
// symbolic links, FIFOs, sockets and devices are passed over without being
// opened; a directory is dropped unread when the name filter rejects it or
// an ignore rule excludes it (so a negation can never re-include a file under
// an excluded directory); a regular file is reported unless ignored. The
// root itself is never filtered.
//
// Failures: a root that cannot be opened or listed, a directory below it that
// cannot be opened or listed, and an unreadable ".gitignore" or ".ignore" of
// the root or of its ancestors end the walk with EngineError::message("IO
// error for operation on {path}: {os error}"). An unreadable ignore file
// below the root, like an unreadable info/exclude or global excludes file
// (git only warns about those), counts as absent.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/base/result.h"
#include "core/walk/git_config.h"

namespace vexlin {

struct TreeWalkOptions {
  // Called with the name of every directory below the root; false prunes it
  // unread. Empty: keep every directory.
  std::function<bool(std::string_view name)> keep_directory;
  // Called with the root-relative, '/'-separated bytes of each file taken.
  std::function<void(std::string_view rel_path)> on_file;
  // When set, called instead of on_file, with the open directory that holds
  // the file and its name there: a caller that wants each file's metadata
  // asks with fstatat, which resolves no path.
  std::function<void(std::string_view rel_path, int dir_fd, const char* name)> on_file_at;
  // Where the user's git files are looked up.
  UserGitEnvironment git_environment = UserGitEnvironment::from_process();
  // Directory descriptors held open at once; more are reopened on demand.
  size_t max_open_directories = 64;
};

struct TreeWalkStats {
  size_t directories_read = 0;      // directories listed, the root included
  size_t directories_reopened = 0;  // descriptors reopened after eviction
};

Status walk_tree(std::string_view root, const TreeWalkOptions& options,
                 TreeWalkStats* stats = nullptr);

}  // namespace vexlin
