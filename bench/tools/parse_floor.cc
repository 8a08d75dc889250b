// The floor under extraction: how fast the worker pool can read and parse a
// repository's files, with and without one full cursor walk over each tree,
// and what the extraction pass adds on top. The index run cannot be faster
// than "parse"; the gap between "walk" and a whole index_repository is the
// cost of everything that is not parsing.
//
//   parse_floor <repo> [repeat=3] [workers=0]
//
// The files are the ones walk_repository (full mode) takes. Each stage is run
// `repeat` times on the process-wide pool; the best time is reported.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/extract/extract.h"
#include "core/extract/parser.h"
#include "core/extract/source_reader.h"
#include "core/extract/ts_handles.h"
#include "core/walk/walk.h"

namespace {

using vexlin::SourceFile;

// Visits every node once, as the extraction pass does, and counts them.
uint64_t walk_tree(TSNode root) {
  vexlin::TreeCursor cursor(root);
  uint64_t nodes = 0;
  for (;;) {
    ++nodes;
    if (cursor.first_child()) continue;
    for (;;) {
      if (cursor.next_sibling()) break;
      if (!cursor.parent()) return nodes;
    }
  }
}

// CPU seconds of the whole process (all threads), user plus system. Less
// sensitive than wall time to other load on a shared machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

struct Stage {
  const char* name;
  // Runs the stage over all files; answers the number of failed files.
  size_t (*run)(const std::vector<SourceFile>&);
};

size_t parse_only(const std::vector<SourceFile>& files, bool walk) {
  std::vector<int> failed(files.size(), 0);
  vexlin::parallel_for(files.size(), [&](size_t i) {
    auto text = vexlin::read_source_file(files[i].fs_path);
    if (!text.ok()) {
      failed[i] = 1;
      return;
    }
    auto tree = vexlin::parse_source(*text, files[i].language, files[i].rel_path);
    if (!tree.ok()) {
      failed[i] = 1;
      return;
    }
    if (walk) walk_tree(ts_tree_root_node(tree->get()));
  });
  size_t n = 0;
  for (int f : failed) n += static_cast<size_t>(f);
  return n;
}

size_t stage_parse(const std::vector<SourceFile>& files) { return parse_only(files, false); }
size_t stage_walk(const std::vector<SourceFile>& files) { return parse_only(files, true); }
size_t stage_extract(const std::vector<SourceFile>& files) {
  size_t n = 0;
  for (const auto& outcome : vexlin::read_and_extract_all(files, "bench")) n += !outcome.ok();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <repo> [repeat=3] [workers=0]\n", argv[0]);
    return 2;
  }
  int repeat = argc > 2 ? std::atoi(argv[2]) : 3;
  size_t workers = argc > 3 ? static_cast<size_t>(std::atol(argv[3])) : 0;
  vexlin::set_worker_count(workers);

  auto walked = vexlin::walk_repository(argv[1], false);
  if (!walked.ok()) {
    std::fprintf(stderr, "walk failed: %s\n", walked.error().display().c_str());
    return 1;
  }
  const std::vector<SourceFile>& files = *walked;
  std::printf("files %zu workers %zu\n", files.size(), vexlin::worker_count());

  const Stage stages[] = {{"parse", stage_parse}, {"walk", stage_walk}, {"extract", stage_extract}};
  for (const Stage& stage : stages) {
    double best = 1e300;
    double best_cpu = 1e300;
    size_t failed = 0;
    for (int r = 0; r < repeat; ++r) {
      double cpu_start = cpu_seconds();
      auto start = std::chrono::steady_clock::now();
      failed = stage.run(files);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
      best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
    }
    std::printf("%-8s %8.3f s %10.0f files/s cpu %8.3f s failed %zu\n", stage.name, best,
                static_cast<double>(files.size()) / best, best_cpu, failed);
  }
  return 0;
}
