// Running an external program to completion and capturing its standard
// output. Used by the co-change pass to run `git log`; the host process must
// never hang on the child's input, leak a zombie or hand its descriptors on.
//
// The child is started without a shell (posix_spawnp with a fixed argument
// vector) in the requested working directory, with standard input from
// /dev/null and standard error to /dev/null, so the only pipe is standard
// output, which is read to its end before the child is reaped with waitpid.
// Every descriptor the parent opens is close-on-exec. Signals that a host may
// ignore (SIGPIPE, SIGXFSZ) are reset to their defaults in the child and its
// signal mask is cleared. Reaping does not depend on the disposition of
// SIGCHLD: a host that ignores SIGCHLD makes waitpid fail, which is reported
// as a failure rather than a success. Call from one thread at a time per
// request; the function itself keeps no state.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace vexlin {

struct ChildProcessRequest {
  std::string program;            // found through the search path (PATH)
  std::vector<std::string> args;  // without the program name
  std::string working_dir;        // empty: the parent's
  // The child's environment is the parent's, minus these names and every name
  // that starts with one of the prefixes, plus the set entries.
  std::vector<std::string> env_remove;
  std::vector<std::string> env_remove_prefixes;
  std::vector<std::pair<std::string, std::string>> env_set;
  // When set, standard output is handed over in pieces as it arrives instead
  // of being collected into standard_output (which then stays empty), so a
  // caller can consume output of any size in bounded memory.
  std::function<void(std::string_view)> on_output;
  // When set, watched while the child runs: once it reads true the child is
  // killed (SIGKILL) and reaped, and the outcome is that of a child ended by
  // a signal. For a caller that may give up on the result.
  const std::atomic<bool>* cancel = nullptr;
};

struct ChildProcessOutcome {
  bool exited = false;  // ended through exit() rather than a signal
  int exit_code = -1;   // meaningful when exited
  std::string standard_output;

  bool succeeded() const { return exited && exit_code == 0; }
};

// Errors: the program could not be started (not found, working directory
// missing, ...), its output could not be read, or it could not be reaped.
Result<ChildProcessOutcome> run_child_process(const ChildProcessRequest& request);

}  // namespace vexlin
