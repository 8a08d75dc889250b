/*
 * Test helpers for the walk tests. TempDir makes a unique directory under /tmp and removes it
 * recursively when destroyed. run_process spawns a command with an explicit environment and
 * collects its standard output and exit status. run_git builds on it with an isolated HOME, and
 * git_untracked uses that to get git's own list of untracked, non-ignored files, which the tests
 * compare with raw_walk. raw_walk runs walk_tree pruning only ".git" and returns the sorted
 * relative paths, the stats and any error text.
 */
#include "walk_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vexlin::testing {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so after the call tmpl holds the path of the created
  // directory.
  char tmpl[] = "/tmp/vexlin_walk_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  // mkdtemp creates the directory with mode 0700.
  chmod(path_.c_str(), 0755);  // readable by the unprivileged child in some tests
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a failed removal is silently left
  // behind.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(std::string_view rel, std::string_view contents) const {
  std::filesystem::path p = at(rel);
  std::filesystem::create_directories(p.parent_path());
  // trunc makes a second write to the same path replace its contents, and binary keeps bytes such
  // as invalid UTF-8 exactly as given.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void TempDir::mkdir(std::string_view rel) const { std::filesystem::create_directories(at(rel)); }

ProcessOutput run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int pipe_fds[2];
  // O_CLOEXEC keeps the read end out of the child; the dup2 copy onto fd 1 does not carry
  // close-on-exec, so only that copy of the write end survives the exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp returns an error number instead of setting errno; on failure the result keeps
  // exit_code -1 and empty output.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end before reading, or read would never see end of file and the
  // loop would block after the child exits.
  close(pipe_fds[1]);
  ProcessOutput result;
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
    result.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // Retries only when interrupted by a signal; any other failure leaves status at 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports -1, the same as a spawn failure.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessOutput run_git(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  const char* path = std::getenv("PATH");
  // The list replaces the whole environment, so PATH is passed explicitly, falling back to
  // /usr/bin:/bin when the caller has none.
  return run_process(argv, {"HOME=" + home, "GIT_CONFIG_NOSYSTEM=1",
                            std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "LC_ALL=C"});
}

bool git_available() {
  TempDir home;
  return run_git(home.path(), {"--version"}).exit_code == 0;
}

std::vector<std::string> git_untracked(const std::string& home, const std::string& dir) {
  // -z writes each path verbatim ending in NUL, so names with newlines or non-UTF-8 bytes come
  // through unquoted.
  ProcessOutput r = run_git(home, {"-C", dir, "ls-files", "-z", "--others", "--exclude-standard"});
  if (r.exit_code != 0) throw std::runtime_error("git ls-files failed in " + dir);
  std::vector<std::string> files;
  size_t start = 0;
  // Every entry, the last included, ends in NUL, so nothing is left over after the loop; empty
  // output gives an empty list.
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\0') {
      files.push_back(r.out.substr(start, i - start));
      start = i + 1;
    }
  }
  // Sorted so the list compares directly with raw_walk's, which is sorted the same way.
  std::sort(files.begin(), files.end());
  return files;
}

RawWalk raw_walk(const std::string& root, const std::string& home, size_t max_open) {
  RawWalk w;
  TreeWalkOptions options;
  // Only directories named ".git" are pruned; every other name is kept so the result reflects
  // ignore rules alone.
  options.keep_directory = [](std::string_view name) { return name != ".git"; };
  // git never lists a ".git" entry; in a linked work tree it is a file.
  options.on_file = [&](std::string_view rel) {
    if (rel != ".git" && !rel.ends_with("/.git")) w.files.emplace_back(rel);
  };
  options.git_environment = {home, std::nullopt};
  options.max_open_directories = max_open;
  Status s = walk_tree(root, options, &w.stats);
  // On failure w.files still holds the files reported before the error, sorted below like a
  // complete walk.
  if (!s.ok()) w.error = s.error().display();
  std::sort(w.files.begin(), w.files.end());
  return w;
}

// Each entry ends in a newline, so an empty vector gives an empty string and two lists compare as
// one string.
std::string join_lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += s + "\n";
  return out;
}

}  // namespace vexlin::testing
