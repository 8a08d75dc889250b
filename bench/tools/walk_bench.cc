// Times the repository walk on an existing tree (see bench/walk_bench.py,
// which generates the tree and times git on it for comparison).
//
//   walk_bench ROOT [REPEAT]
//
// Prints, for the raw ignore-aware walk (every file git would list) and for
// walk_repository in the full mode, the best wall time over REPEAT runs, the
// number of files and the number of directories read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/walk/tree_walk.h"
#include "core/walk/walk.h"

namespace {

double now_ms() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: walk_bench ROOT [REPEAT]\n");
    return 2;
  }
  std::string root = argv[1];
  int repeat = argc > 2 ? std::atoi(argv[2]) : 5;

  double best_raw = 1e300, best_repo = 1e300;
  size_t raw_files = 0, repo_files = 0;
  vexlin::TreeWalkStats stats;
  for (int i = 0; i < repeat; ++i) {
    size_t n = 0;
    vexlin::TreeWalkOptions options;
    options.keep_directory = [](std::string_view name) {
      return vexlin::keep_directory(name, false);
    };
    options.on_file = [&](std::string_view) { ++n; };
    double t0 = now_ms();
    vexlin::Status s = vexlin::walk_tree(root, options, &stats);
    double t1 = now_ms();
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.error().display().c_str());
      return 1;
    }
    best_raw = std::min(best_raw, t1 - t0);
    raw_files = n;

    t0 = now_ms();
    auto r = vexlin::walk_repository(root, false);
    t1 = now_ms();
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    best_repo = std::min(best_repo, t1 - t0);
    repo_files = r->size();
  }
  std::printf("raw_walk_ms=%.1f raw_files=%zu directories_read=%zu\n", best_raw, raw_files,
              stats.directories_read);
  std::printf("walk_repository_ms=%.1f source_files=%zu\n", best_repo, repo_files);
  return 0;
}
