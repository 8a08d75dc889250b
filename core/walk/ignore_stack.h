// Precedence across directories and ignore sources: which rule decides for a
// path when several ignore files could speak about it.
//
// Every directory on the way from "/" down to the entry being decided may
// contribute an IgnoreLevel (directories without ignore files and without a
// ".git"/".jj" entry share their parent's level). The decision is:
//   1. ".ignore" files, the deepest directory first; the first file with a
//      matching rule decides. They apply whether or not git is involved.
//   2. Only inside a git work tree (some directory on the way holds ".git" or
//      ".jj"): ".gitignore" files, deepest first, up to and including the
//      nearest directory holding ".git"/".jj" (a nested repository does not
//      see its parent's rules); then that repository's info/exclude; then the
//      user's global excludes file. Those two are anchored at the work tree
//      top.
//   3. Otherwise the path is not ignored.
// Within one file the last matching line wins (see gitignore.h). A whitelist
// ("!pattern") decision ends the search just like an ignore decision.
//
// Paths are absolute and '/'-separated; a level knows the length of its
// directory's path with the trailing '/', so the path relative to any level is
// a suffix of the one absolute string. Levels are immutable once built and
// shared between a directory and its subdirectories.
#pragma once

#include <memory>
#include <string>

#include "core/walk/gitignore.h"

namespace vexlin {

struct IgnoreLevel {
  IgnoreLevel() = default;
  IgnoreLevel(const IgnoreLevel&) = delete;
  IgnoreLevel& operator=(const IgnoreLevel&) = delete;
  // Releases the chain above iteratively, so a very deep tree cannot exhaust
  // the stack through nested destructors.
  ~IgnoreLevel();

  std::shared_ptr<const IgnoreLevel> parent;
  // Length of this directory's absolute path including the trailing '/'.
  size_t prefix_len = 1;
  IgnoreRules dot_ignore;   // ".ignore"
  IgnoreRules gitignore;    // ".gitignore"
  IgnoreRules git_exclude;  // info/exclude, on the work tree top's level only
  // This directory holds ".git" or ".jj".
  bool has_git = false;
  // This directory or one above it holds ".git" or ".jj".
  bool in_git = false;
  // prefix_len of the nearest directory at or above that holds ".git"/".jj".
  size_t git_top_prefix_len = 0;
  // Whether any level from here up has ".ignore" or ".gitignore" rules; lets
  // the common case skip the climb.
  bool any_rules = false;
};

// Builds a level on top of `parent`, filling in the derived fields.
std::shared_ptr<const IgnoreLevel> make_ignore_level(std::shared_ptr<const IgnoreLevel> parent,
                                                     size_t prefix_len, bool has_git,
                                                     IgnoreRules dot_ignore, IgnoreRules gitignore,
                                                     IgnoreRules git_exclude);

// Decides for `abs_path` (NUL-terminated std::string) lying below the
// directory of `level`; `global` holds the user's global excludes.
IgnoreMatch decide_ignore(const IgnoreLevel& level, const IgnoreRules& global,
                          const std::string& abs_path, bool is_dir);

}  // namespace vexlin
