#include "core/enrich/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace vexlin {
namespace {

ChildProcessRequest request(std::string program, std::vector<std::string> args) {
  ChildProcessRequest r;
  r.program = std::move(program);
  r.args = std::move(args);
  return r;
}

TEST(ChildProcess, CapturesOutputAndExitStatus) {
  auto out = run_child_process(request("printf", {"%s|%s", "a b", "c"}));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->standard_output, "a b|c");  // arguments pass through without a shell

  auto failed = run_child_process(request("false", {}));
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed->exited);
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_FALSE(failed->succeeded());
}

TEST(ChildProcess, ReadsOutputLargerThanThePipe) {
  // 4 MiB: the child blocks unless the parent drains the pipe while it runs.
  auto out = run_child_process(request("head", {"-c", "4194304", "/dev/zero"}));
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->standard_output.size(), 4194304u);
}

TEST(ChildProcess, OutputHandedOverInPiecesWhenAskedTo) {
  // Several pipe-fulls, so that the output arrives in more than one piece.
  ChildProcessRequest r = request("sh", {"-c", "seq 1 100000"});
  std::string joined;
  size_t pieces = 0;
  r.on_output = [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
  };
  auto out = run_child_process(r);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->succeeded());
  EXPECT_EQ(out->standard_output, "");
  std::string expected;
  for (int i = 1; i <= 100000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(joined, expected);
  EXPECT_GT(pieces, 1u);
}

TEST(ChildProcess, StandardInputAndErrorAreDevNull) {
  // cat would wait forever on an inherited terminal or pipe.
  auto cat = run_child_process(request("cat", {}));
  ASSERT_TRUE(cat.ok());
  EXPECT_EQ(cat->standard_output, "");
  auto links = run_child_process(request("readlink", {"/proc/self/fd/0", "/proc/self/fd/2"}));
  ASSERT_TRUE(links.ok());
  EXPECT_EQ(links->standard_output, "/dev/null\n/dev/null\n");
}

TEST(ChildProcess, InheritsOnlyTheStandardDescriptors) {
  // A descriptor opened without close-on-exec, as another thread may hold
  // one at the moment of the spawn, must still stay in this process.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto out = run_child_process(request("ls", {"/proc/self/fd"}));
  ::close(leaky);
  ASSERT_TRUE(out.ok());
  // ls lists its own descriptor of the directory as well.
  EXPECT_EQ(out->standard_output, "0\n1\n2\n3\n");
}

TEST(ChildProcess, WorkingDirectoryAndEnvironment) {
  ::setenv("VEXLIN_DROP_ME", "1", 1);
  ::setenv("VEXLIN_PREFIX_A", "1", 1);
  ::setenv("VEXLIN_KEEP_ME", "kept", 1);
  ChildProcessRequest r = request("env", {});
  r.working_dir = "/";
  r.env_remove = {"VEXLIN_DROP_ME"};
  r.env_remove_prefixes = {"VEXLIN_PREFIX_"};
  r.env_set = {{"VEXLIN_KEEP_ME", "replaced"}, {"VEXLIN_NEW", ""}};
  auto out = run_child_process(r);
  ASSERT_TRUE(out.ok());
  const std::string& env = out->standard_output;
  EXPECT_EQ(env.find("VEXLIN_DROP_ME"), std::string::npos);
  EXPECT_EQ(env.find("VEXLIN_PREFIX_A"), std::string::npos);
  EXPECT_NE(env.find("\nVEXLIN_KEEP_ME=replaced\n"), std::string::npos);
  EXPECT_EQ(env.find("VEXLIN_KEEP_ME=kept"), std::string::npos);
  EXPECT_NE(env.find("\nVEXLIN_NEW=\n"), std::string::npos);

  ChildProcessRequest in_root = request("pwd", {});
  in_root.working_dir = "/";
  auto root = run_child_process(in_root);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->standard_output, "/\n");
  ::unsetenv("VEXLIN_DROP_ME");
  ::unsetenv("VEXLIN_PREFIX_A");
  ::unsetenv("VEXLIN_KEEP_ME");
}

TEST(ChildProcess, StartFailuresAreErrors) {
  EXPECT_FALSE(run_child_process(request("vexlin-no-such-program-xyz", {})).ok());
  ChildProcessRequest r = request("true", {});
  r.working_dir = "/nonexistent/dir/for/vexlin";
  EXPECT_FALSE(run_child_process(r).ok());
}

// A caller that gives up stops a child that would otherwise run (and keep
// the caller waiting) for minutes; output already handed over stays handed
// over, and the child is reaped like any other.
TEST(ChildProcess, CancelStopsTheChild) {
  std::atomic<bool> cancel{false};
  ChildProcessRequest r = request("sh", {"-c", "echo started; exec sleep 600"});
  std::string seen;
  r.on_output = [&](std::string_view piece) {
    seen.append(piece);
    cancel.store(true);
  };
  r.cancel = &cancel;
  auto out = run_child_process(r);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(out->exited);
  EXPECT_FALSE(out->succeeded());
  EXPECT_EQ(seen, "started\n");

  // Not cancelled: the flag changes nothing.
  std::atomic<bool> never{false};
  ChildProcessRequest plain = request("printf", {"x"});
  plain.cancel = &never;
  auto done = run_child_process(plain);
  ASSERT_TRUE(done.ok());
  EXPECT_TRUE(done->succeeded());
  EXPECT_EQ(done->standard_output, "x");
}

TEST(ChildProcess, IgnoredSigchldIsAFailureNotASuccess) {
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto out = run_child_process(request("printf", {"x"}));
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_FALSE(out.ok());
}

TEST(ChildProcess, IgnoredSigpipeIsResetForTheChild) {
  // With SIGPIPE ignored (as CPython does), a child would inherit the
  // disposition; it must see the default instead.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  auto out = run_child_process(request("grep", {"^SigIgn", "/proc/self/status"}));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(out.ok());
  // SigIgn is a hex mask; SIGPIPE (13) is bit 12.
  std::string mask = out->standard_output.substr(out->standard_output.find(':') + 1);
  unsigned long long bits = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(bits & (1ULL << 12), 0u) << out->standard_output;
}

}  // namespace
}  // namespace vexlin
