// A writer killed with SIGKILL at a random moment leaves a database that
// opens and holds either none of the graph or all of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "store_test_support.h"

namespace vexlin {
namespace {

using testing::TempDir;

pid_t spawn_writer(const std::string& path, const CodeGraph& graph) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    auto store = Store::open(path);
    if (!store.ok()) _exit(2);
    if (!store->write_graph(graph).ok()) _exit(3);
    if (!store->write_file_hashes("proj", {{"a.py", {1, 2}}}).ok()) _exit(4);
    _exit(0);
  }
  return pid;
}

TEST(StoreDurability, KilledWriterLeavesNoGraphOrTheWholeGraph) {
  TempDir dir;
  const std::string path = dir.file("p.grph");
  CodeGraph graph("proj", "/r");
  testing::fill_synthetic(graph, 20000);
  const uint64_t nodes = graph.node_count(), edges = graph.edge_count();

  // How long an unhindered writer takes, to spread the kills over its life.
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(spawn_writer(path, graph), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int64_t> delay_us(0, full_us * 13 / 10);
  int empty = 0, complete = 0;
  for (int round = 0; round < 60; ++round) {
    // Even rounds start from no file, odd rounds rewrite a complete database.
    if (round % 2 == 0) std::filesystem::remove(path);
    pid_t pid = spawn_writer(path, graph);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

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
  std::cout << "[ killed ] 60 writers: " << empty << " left no graph, " << complete
            << " a complete one (full write " << full_us << " us)\n";
}

}  // namespace
}  // namespace vexlin
