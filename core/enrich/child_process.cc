#include "core/enrich/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace vexlin {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_ = false;
};

bool env_name_removed(std::string_view name, const ChildProcessRequest& request) {
  for (const std::string& n : request.env_remove) {
    if (name == n) return true;
  }
  for (const std::string& p : request.env_remove_prefixes) {
    if (name.starts_with(p)) return true;
  }
  for (const auto& [n, value] : request.env_set) {
    if (name == n) return true;
  }
  return false;
}

std::vector<std::string> child_environment(const ChildProcessRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    std::string_view name = eq == std::string_view::npos ? entry : entry.substr(0, eq);
    if (!env_name_removed(name, request)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : request.env_set) env.push_back(name + "=" + value);
  return env;
}

// Reaps the child, retrying on EINTR. Fails (ECHILD) when the host ignores
// SIGCHLD and the kernel reaped the child itself: the exit status is then lost.
Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return EngineError::io_errno(errno);
  }
  return status;
}

// The child's descriptors (stdin from /dev/null, stdout into write_fd,
// stderr to /dev/null, nothing else) and signal state. An errno value, or 0.
int prepare_spawn(const ChildProcessRequest& request, int write_fd, FileActions& actions,
                  SpawnAttr& attr) {
  int rc = 0;
  if (!request.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(actions.get(), request.working_dir.c_str());
  }
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), write_fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  // The child keeps only the three standard descriptors. Close-on-exec flags
  // alone are not enough: the child may start on this thread while another
  // one has just opened a descriptor without the flag (LMDB does so on its
  // database file, and marks it only afterwards).
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigemptyset(&mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  return rc;
}

// Texts and the null-terminated pointer array exec takes.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (std::string& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Reads the child's output until end of file (or a cancel, which kills the
// child). An errno value when reading failed, else 0.
int read_output(const ChildProcessRequest& request, int fd, pid_t pid,
                ChildProcessOutcome& outcome) {
  char buffer[65536];
  while (true) {
    if (request.cancel != nullptr) {
      // Waits for output a little at a time, so that a cancel is seen soon.
      if (request.cancel->load(std::memory_order_acquire)) {
        ::kill(pid, SIGKILL);  // not reaped yet, so pid is still our child
        return 0;
      }
      pollfd readable{fd, POLLIN, 0};
      const int ready = ::poll(&readable, 1, 20);
      if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (request.on_output) {
        request.on_output(std::string_view(buffer, static_cast<size_t>(n)));
      } else {
        outcome.standard_output.append(buffer, static_cast<size_t>(n));
      }
    } else if (n == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

}  // namespace

Result<ChildProcessOutcome> run_child_process(const ChildProcessRequest& request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return EngineError::io_errno(errno);
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  FileActions actions;
  SpawnAttr attr;
  if (!actions.ok() || !attr.ok()) return EngineError::io("cannot prepare child process");
  int rc = prepare_spawn(request, write_end.get(), actions, attr);
  if (rc != 0) return EngineError::io_errno(rc);

  std::vector<std::string> argv_text;
  argv_text.reserve(request.args.size() + 1);
  argv_text.push_back(request.program);
  for (const std::string& a : request.args) argv_text.push_back(a);
  CStringArray argv(std::move(argv_text));
  CStringArray envp(child_environment(request));

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, request.program.c_str(), actions.get(), attr.get(), argv.get(),
                      envp.get());
  if (rc != 0) return EngineError::io_errno(rc);
  // Only the child may hold the write end now, so end of file means the child
  // (and anything it handed the descriptor to) closed its output.
  write_end.reset();

  ChildProcessOutcome outcome;
  const int read_errno = read_output(request, read_end.get(), pid, outcome);
  // Closing before reaping: a child still writing gets EPIPE instead of
  // blocking forever on a full pipe.
  read_end.reset();
  Result<int> status = reap(pid);
  if (!status.ok()) return std::move(status).take_error();
  if (read_errno != 0) return EngineError::io_errno(read_errno);
  if (WIFEXITED(*status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(*status);
  }
  return outcome;
}

}  // namespace vexlin
