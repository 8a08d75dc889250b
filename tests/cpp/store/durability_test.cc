// A writer killed with SIGKILL at a random moment leaves a database that
// opens and holds either none of the graph or all of it. The writer reports
// through a pipe when its write begins and ends, so the test knows where each
// kill landed and requires many of them inside the write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::TempDir;

// Where a kill landed, from what the writer reported before it died.
enum class KillPoint { kBeforeWrite, kDuringWrite, kAfterWrite };

struct Writer {
  pid_t pid;
  int progress_fd;   // reads 'b' once the write began, 'e' once it ended
  std::string seen;  // what was read from it so far
};

// Waits for the next report; false when the writer ended without one.
bool wait_for_report(Writer& writer) {
  char c;
  if (read(writer.progress_fd, &c, 1) != 1) return false;
  writer.seen.push_back(c);
  return true;
}

Writer spawn_writer(const std::string& path, const CodeGraph& graph) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1, {}};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto store = Store::open(path);
    if (!store.ok()) _exit(2);
    if (write(fds[1], "b", 1) != 1) _exit(5);
    if (!store->write_graph(graph).ok()) _exit(3);
    if (!store->write_file_hashes("proj", {{"a.py", {1, 2}}}).ok()) _exit(4);
    if (write(fds[1], "e", 1) != 1) _exit(5);
    _exit(0);
  }
  close(fds[1]);
  return {pid, fds[0], {}};
}

// Reads what the writer reported (it has ended, so the pipe is at its end).
KillPoint kill_point(Writer& writer) {
  std::string& seen = writer.seen;
  char buf[8];
  ssize_t n;
  while ((n = read(writer.progress_fd, buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
  }
  close(writer.progress_fd);
  if (seen.find('e') != std::string::npos) return KillPoint::kAfterWrite;
  if (seen.find('b') != std::string::npos) return KillPoint::kDuringWrite;
  return KillPoint::kBeforeWrite;
}

TEST(StoreDurability, KilledWriterLeavesNoGraphOrTheWholeGraph) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  CodeGraph graph("proj", "/r");
  testing::fill_synthetic(graph, 20000);
  const uint64_t nodes = graph.node_count(), edges = graph.edge_count();

  // How long an unhindered writer takes from its start and from the start of
  // its write, to spread the kills over its life.
  using Clock = std::chrono::steady_clock;
  auto us_since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
  };
  const auto start = Clock::now();
  int status = 0;
  Writer first = spawn_writer(path, graph);
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(wait_for_report(first));
  const auto write_start = Clock::now();
  ASSERT_TRUE(wait_for_report(first));
  const int64_t write_us = us_since(write_start);
  waitpid(first.pid, &status, 0);
  const int64_t full_us = us_since(start);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(kill_point(first), KillPoint::kAfterWrite);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int64_t> delay_from_start_us(0, full_us * 13 / 10);
  std::uniform_int_distribution<int64_t> delay_in_write_us(0, write_us * 13 / 10);
  int empty = 0, complete = 0, during_write = 0;
  for (int round = 0; round < 60; ++round) {
    // Even rounds start from no file, odd rounds rewrite a complete database.
    if (round % 2 == 0) std::filesystem::remove(path);
    Writer writer = spawn_writer(path, graph);
    ASSERT_GT(writer.pid, 0);
    // Three rounds in four aim inside the write; the fourth anywhere in the
    // writer's life (its open, the write, its exit).
    int64_t delay = delay_from_start_us(rng);
    if (round % 4 != 3 && wait_for_report(writer)) delay = delay_in_write_us(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(writer.pid, SIGKILL);
    waitpid(writer.pid, &status, 0);
    const KillPoint point = kill_point(writer);
    if (point == KillPoint::kDuringWrite) {
      // It reported the start and not the end: the kill is what ended it.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round;
      ++during_write;
    }

    auto store = Store::open(path);
    ASSERT_TRUE(store.ok()) << "round " << round << ": " << store.error().payload();
    const uint64_t n = store->node_count().value();
    const uint64_t m = store->edge_count().value();
    auto all = store->all_nodes();
    ASSERT_TRUE(all.ok()) << all.error().payload();
    ASSERT_EQ(all->size(), n);
    if (n == 0) {
      ASSERT_EQ(m, 0u) << "round " << round;
      ++empty;
    } else {
      ASSERT_EQ(n, nodes) << "round " << round;
      ASSERT_EQ(m, edges) << "round " << round;
      ASSERT_TRUE(store->all_edges().ok());
      ASSERT_EQ(store->get_edges_from(1).value().size(), 2u);
      ++complete;
    }
  }
  std::cout << "[ killed ] 60 writers: " << during_write << " killed inside the write, " << empty
            << " left no graph, " << complete << " a complete one (full write " << full_us
            << " us)\n";
  // 45 kills aim inside the write (about three in four of them land there).
  // Too few kills inside it and the test would say nothing about a torn write.
  EXPECT_GE(during_write, 20);
}

}  // namespace
}  // namespace vexlin
