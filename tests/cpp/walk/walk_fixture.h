// Helpers for the walk tests: throwaway directory trees, running git on them
// as the oracle for ignore rules, and the raw walk as a sorted list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/walk/tree_walk.h"

namespace vexlin::testing {

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Absolute path of `rel` inside the directory.
  std::string at(std::string_view rel) const { return path_ + "/" + std::string(rel); }
  // Creates the file with its parent directories.
  void write(std::string_view rel, std::string_view contents = "") const;
  void mkdir(std::string_view rel) const;

 private:
  std::string path_;
};

// The result of a child process: exit status and standard output.
struct ProcessOutput {
  int exit_code = -1;
  std::string out;
};

// Runs argv without a shell, stdin from /dev/null, stderr discarded, with
// `env` as the whole environment.
ProcessOutput run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env);

// git with HOME=home, no system config and no XDG_CONFIG_HOME, so nothing of
// this machine's configuration leaks in.
ProcessOutput run_git(const std::string& home, const std::vector<std::string>& args);
bool git_available();

// `git ls-files -z --others --exclude-standard` run in `dir`, sorted.
std::vector<std::string> git_untracked(const std::string& home, const std::string& dir);

// The raw walk of `root` (no name filter but ".git"), sorted; with
// HOME=home for the user's git files. nullopt with the message on failure.
struct RawWalk {
  std::vector<std::string> files;
  std::optional<std::string> error;
  TreeWalkStats stats;
};
RawWalk raw_walk(const std::string& root, const std::string& home, size_t max_open = 64);

std::string join_lines(const std::vector<std::string>& v);

}  // namespace vexlin::testing
