/*
 * Walks a directory tree without recursion and reports each regular file that the ignore rules and
 * a directory-name filter let through. walk_tree resets the stats and runs a TreeWalker. Its run()
 * opens and canonicalizes the root, builds one ignore level per ancestor directory, processes the
 * root, then pops pending subdirectories last-in-first-out. Each process call lists one directory
 * and layers that directory's .ignore, .gitignore and exclude rules over the parent's level. It
 * then either pushes subdirectories onto pending_ or hands files to a callback. Directory
 * descriptors come from DirectoryHandles, which can reopen them.
 */
#include "core/walk/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/walk/dir_handles.h"
#include "core/walk/ignore_stack.h"
#include "core/walk/small_file.h"

namespace vexlin {
namespace {

// One listed name with its type; read_entries replaces DT_UNKNOWN with an fstatat result, so
// process only has to compare against DT_DIR and DT_REG.
struct Entry {
  std::string name;
  unsigned char type;  // DT_DIR, DT_REG, ... never DT_UNKNOWN
};

// A directory found and accepted but not yet opened.
struct Pending {
  // Lets the child be opened relative to its parent; run() resets it as soon as the child is open.
  std::shared_ptr<DirectoryNode> parent;
  std::string name;
  std::string abs_dir;  // absolute, with the trailing '/'
  // The level in force in the parent directory; the child's own level, if it gets one, is built on
  // top of it.
  std::shared_ptr<const IgnoreLevel> parent_level;
};

// True when name exists in dir_fd as any kind of entry, with a symbolic link counted as itself and
// not as its target; any fstatat failure gives false.
bool exists_no_follow(int dir_fd, const char* name) {
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

class TreeWalker {
 public:
  TreeWalker(std::string_view root, const TreeWalkOptions& options, TreeWalkStats* stats)
      : root_(root), options_(options), stats_(stats), handles_(options.max_open_directories) {}

  Status run() {
    int err = 0;
    std::shared_ptr<DirectoryNode> root_node = handles_.open_root(root_, &err);
    if (!root_node) return io_error(root_, err);
    // realpath allocates with malloc, so the unique_ptr releases the result with free.
    std::unique_ptr<char, decltype(&free)> real(realpath(root_.c_str(), nullptr), &free);
    if (!real) return io_error(root_, errno);
    root_abs_ = real.get();
    // For example, a root of "src" may become "/home/u/src/", so every abs_dir ends in '/' and a
    // relative path is substr(root_abs_.size()).
    if (root_abs_.back() != '/') root_abs_ += '/';

    DIR* root_dir = handles_.stream(*root_node, &err);
    if (root_dir == nullptr) return io_error(root_, err);
    // A .git or .jj entry makes the root a work tree top, and then ancestor_levels loads no
    // .gitignore from above it.
    bool root_has_git =
        exists_no_follow(dirfd(root_dir), ".git") || exists_no_follow(dirfd(root_dir), ".jj");
    VEXLIN_ASSIGN_OR_RETURN(std::shared_ptr<const IgnoreLevel> above,
                            ancestor_levels(root_has_git));
    // The root is processed with strict set, so an unreadable ignore file there fails the walk and
    // the root always gets its own level.
    VEXLIN_TRY_STATUS(process(root_node, root_abs_, std::move(above), /*strict=*/true));

    // Popping from the back makes the walk depth-first; files are reported in listing order,
    // unsorted.
    while (!pending_.empty()) {
      Pending next = std::move(pending_.back());
      pending_.pop_back();
      std::shared_ptr<DirectoryNode> node = handles_.open_child(next.parent, next.name, &err);
      if (!node) return io_error(shown(next.abs_dir), err);
      next.parent.reset();  // lets the parent close once its last child is open
      VEXLIN_TRY_STATUS(process(node, next.abs_dir, std::move(next.parent_level), false));
    }
    if (stats_ != nullptr) stats_->directories_reopened = handles_.reopen_count();
    return Status::ok_status();
  }

 private:
  EngineError io_error(std::string_view path, int err) const {
    return EngineError::message("IO error for operation on " + lossy_utf8(path) + ": " +
                                EngineError::os_error_text(err));
  }

  // The path of an absolute directory (or file) below the root as the caller
  // would write it: the root text as given joined with the relative part.
  std::string shown(std::string_view abs) const {
    std::string_view rel = abs.substr(root_abs_.size());
    if (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    if (rel.empty()) return root_;
    std::string out = root_;
    if (out.empty() || out.back() != '/') out += '/';
    out += rel;
    return out;
  }

  // Loads one ignore file. strict: a read failure is the walk's failure;
  // otherwise the file is treated as absent.
  Result<IgnoreRules> load_rules(int dir_fd, const std::string& name, bool follow,
                                 const std::string& shown_path, bool strict) const {
    SmallFile f = read_small_file_at(dir_fd, name.c_str(), follow);
    if (f.state == SmallFile::State::kFailed && strict) return io_error(shown_path, f.error);
    if (f.state != SmallFile::State::kRead) return IgnoreRules();
    return IgnoreRules::parse(f.contents);
  }

  // git only warns about an unreadable global or info/exclude file, and a
  // process whose HOME it may not read must still be able to walk, so
  // failures there count as an absent file.
  void load_global(const std::string& top_dir) {
    global_loaded_ = true;
    std::optional<std::string> path = global_excludes_file(options_.git_environment);
    if (!path) return;
    // A relative setting names a file in the work tree top, as git reads it.
    if (path->empty() || (*path)[0] != '/') *path = top_dir + *path;
    global_ = load_optional_rules(*path);
  }

  static IgnoreRules load_exclude(const std::string& top_dir) {
    std::optional<std::string> path = repository_exclude_file(top_dir);
    if (!path) return IgnoreRules();
    return load_optional_rules(*path);
  }

  static IgnoreRules load_optional_rules(const std::string& path) {
    SmallFile f = read_small_file_at(AT_FDCWD, path.c_str(), /*follow_links=*/true);
    if (f.state != SmallFile::State::kRead) return IgnoreRules();
    return IgnoreRules::parse(f.contents);
  }

  // One level per directory above the root, from "/" down. ".gitignore"
  // files there count only up to the nearest work tree top, and only when
  // the root is not a work tree top itself.
  Result<std::shared_ptr<const IgnoreLevel>> ancestor_levels(bool root_has_git) {
    std::vector<std::string> dirs;
    // Collects every proper prefix that ends in '/'. For "/a/b/" these are "/" and "/a/"; the
    // final '/' is skipped, so the root itself is left out.
    for (size_t i = 0; i + 1 < root_abs_.size(); ++i) {
      if (root_abs_[i] == '/') dirs.push_back(root_abs_.substr(0, i + 1));
    }
    std::vector<bool> has_git(dirs.size());
    std::optional<size_t> nearest_top;
    for (size_t i = 0; i < dirs.size(); ++i) {
      has_git[i] = exists_no_follow(AT_FDCWD, (dirs[i] + ".git").c_str()) ||
                   exists_no_follow(AT_FDCWD, (dirs[i] + ".jj").c_str());
      // Later indices overwrite earlier ones, so nearest_top ends up as the deepest ancestor that
      // holds .git or .jj.
      if (has_git[i]) nearest_top = i;
    }
    std::shared_ptr<const IgnoreLevel> level;
    for (size_t i = 0; i < dirs.size(); ++i) {
      const std::string& dir = dirs[i];
      // Example: with .git only in "/a/" and a root of "/a/b/" that has none, nearest_top is 1.
      // "/a/" then gets its .gitignore, exclude and global rules, while "/" gets only .ignore.
      bool git_applies = !root_has_git && nearest_top && i >= *nearest_top;
      VEXLIN_ASSIGN_OR_RETURN(IgnoreRules dot_ignore,
                              load_rules(AT_FDCWD, dir + ".ignore", false, dir + ".ignore", true));
      IgnoreRules gitignore, exclude;
      if (git_applies) {
        VEXLIN_ASSIGN_OR_RETURN(
            gitignore, load_rules(AT_FDCWD, dir + ".gitignore", false, dir + ".gitignore", true));
        if (i == *nearest_top) {
          exclude = load_exclude(dir);
          load_global(dir);
        }
      }
      level = make_ignore_level(std::move(level), dir.size(), has_git[i], std::move(dot_ignore),
                                std::move(gitignore), std::move(exclude));
    }
    // Null when the root is "/", because dirs is then empty; process then builds the first level
    // itself, since strict is set.
    return level;
  }

  Status read_entries(DIR* dir, const std::string& abs_dir, std::vector<Entry>* out) const {
    out->clear();
    // readdir returns null both at the end and on error, so errno is cleared before each call and
    // only a real failure leaves it set.
    errno = 0;
    while (struct dirent* d = readdir(dir)) {
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // removed since listed
          return io_error(shown(abs_dir + name), errno);
        }
        // Anything that is neither a directory nor a regular file is mapped to DT_LNK, which
        // process skips.
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      out->push_back({name, type});
      errno = 0;
    }
    if (errno != 0) return io_error(shown(abs_dir), errno);
    return Status::ok_status();
  }

  // Lists one directory, builds its ignore level and decides its entries.
  Status process(const std::shared_ptr<DirectoryNode>& node, const std::string& abs_dir,
                 std::shared_ptr<const IgnoreLevel> parent_level, bool strict) {
    int err = 0;
    DIR* dir = handles_.stream(*node, &err);
    if (dir == nullptr) return io_error(shown(abs_dir), err);
    // entries_ is reused across directories and is filled completely before any subdirectory is
    // pushed.
    VEXLIN_TRY_STATUS(read_entries(dir, abs_dir, &entries_));
    if (stats_ != nullptr) ++stats_->directories_read;

    bool has_git = false, has_ignore = false, has_gitignore = false;
    for (const Entry& e : entries_) {
      if (e.name == ".git" || e.name == ".jj") has_git = true;
      if (e.type == DT_REG && e.name == ".ignore") has_ignore = true;
      if (e.type == DT_REG && e.name == ".gitignore") has_gitignore = true;
    }
    // in_git carries down from any level marked as inside a work tree, so a .gitignore counts only
    // at or below a top.
    bool in_git = has_git || (parent_level && parent_level->in_git);
    std::shared_ptr<const IgnoreLevel> level = std::move(parent_level);
    // A level is made only when this directory adds rules or a top, or when it is the root;
    // otherwise the children share the parent's level pointer.
    if (has_git || has_ignore || (has_gitignore && in_git) || strict) {
      IgnoreRules dot_ignore, gitignore, exclude;
      int fd = dirfd(dir);
      if (has_ignore) {
        VEXLIN_ASSIGN_OR_RETURN(
            dot_ignore, load_rules(fd, ".ignore", false, shown(abs_dir + ".ignore"), strict));
      }
      if (has_gitignore && in_git) {
        VEXLIN_ASSIGN_OR_RETURN(
            gitignore, load_rules(fd, ".gitignore", false, shown(abs_dir + ".gitignore"), strict));
      }
      if (has_git) {
        exclude = load_exclude(abs_dir);
        // The global excludes file is read at most once, at the first work tree top found, whether
        // that top is an ancestor or lies below the root.
        if (!global_loaded_) load_global(abs_dir);
      }
      level = make_ignore_level(std::move(level), abs_dir.size(), has_git, std::move(dot_ignore),
                                std::move(gitignore), std::move(exclude));
    }

    for (const Entry& e : entries_) {
      bool is_dir = e.type == DT_DIR;
      if (!is_dir && e.type != DT_REG) continue;
      // The name filter runs before ignore matching, and a directory it rejects is never listed.
      if (is_dir && options_.keep_directory && !options_.keep_directory(e.name)) continue;
      scratch_.assign(abs_dir);
      scratch_ += e.name;
      // An ignored directory is dropped whole, so no negation can re-include anything under it.
      if (decide_ignore(*level, global_, scratch_, is_dir).ignored()) continue;
      if (is_dir) {
        pending_.push_back({node, e.name, scratch_ + '/', level});
      } else if (options_.on_file_at) {
        // When both callbacks are set, only on_file_at is called; it receives the descriptor of
        // the directory being listed.
        options_.on_file_at(std::string_view(scratch_).substr(root_abs_.size()), dirfd(dir),
                            e.name.c_str());
      } else if (options_.on_file) {
        options_.on_file(std::string_view(scratch_).substr(root_abs_.size()));
      }
    }
    return Status::ok_status();
  }

  std::string root_;
  // Held by reference, so the options must outlive the walker; walk_tree guarantees this because
  // run() finishes before walk_tree returns.
  const TreeWalkOptions& options_;
  TreeWalkStats* stats_;
  DirectoryHandles handles_;
  std::string root_abs_;  // canonical, with the trailing '/'
  // Empty until load_global reads it; it is passed to every decision separately from the level
  // chain.
  IgnoreRules global_;
  bool global_loaded_ = false;
  // The stack of accepted but unopened directories; its size, not the call depth, grows with the
  // tree.
  std::vector<Pending> pending_;
  std::vector<Entry> entries_;  // reused per directory
  std::string scratch_;
};

}  // namespace

Status walk_tree(std::string_view root, const TreeWalkOptions& options, TreeWalkStats* stats) {
  // Reset first so the counts cover only this walk, even one that fails partway.
  if (stats != nullptr) *stats = {};
  return TreeWalker(root, options, stats).run();
}

}  // namespace vexlin
