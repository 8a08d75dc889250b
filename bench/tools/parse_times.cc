// The parse cost of every file of a repository, one at a time on one thread:
// the data the parse budget is chosen from (bench/extract.md). Prints the
// slowest files by CPU time and by CPU time per kilobyte, and the totals.
//
//   parse_times <repo> [top=10] [bounded]
//
// The files are the ones walk_repository (full mode) takes, read as an index
// run reads them. No budget applies, so a pathological file runs to its end;
// with "bounded" every file is parsed as an index run parses it (its own
// share, then one allowance shared by all) and files given up are counted.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/extract/parser.h"
#include "core/extract/source_reader.h"
#include "core/walk/walk.h"

namespace {

double thread_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Timed {
  std::string rel_path;
  size_t bytes = 0;
  double ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPO [top]\n", argv[0]);
    return 2;
  }
  const size_t top = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10;
  const bool bounded = argc > 3 && std::string(argv[3]) == "bounded";
  vexlin::ParseAllowance allowance;
  size_t given_up = 0;
  auto files = vexlin::walk_repository(argv[1], false);
  if (!files.ok()) {
    std::fprintf(stderr, "%s\n", files.error().display().c_str());
    return 1;
  }
  std::vector<Timed> timed;
  size_t total_bytes = 0;
  double total_ms = 0;
  for (const vexlin::SourceFile& f : *files) {
    auto text = vexlin::read_source_file(f.fs_path);
    if (!text.ok()) continue;
    const double start = thread_cpu_ms();
    if (bounded) {
      auto tree = vexlin::parse_source_bounded(*text, f.language, allowance);
      if (tree.ok() && !tree->has_value()) ++given_up;
    } else {
      auto tree = vexlin::parse_source_within(*text, f.language, f.rel_path, std::chrono::hours(1));
      if (!tree.ok()) {
        std::fprintf(stderr, "%s: %s\n", f.rel_path.c_str(), tree.error().display().c_str());
      }
    }
    const double ms = thread_cpu_ms() - start;
    timed.push_back({f.rel_path, text->size(), ms});
    total_bytes += text->size();
    total_ms += ms;
  }
  auto print = [&](const char* title, auto key) {
    std::sort(timed.begin(), timed.end(),
              [&](const Timed& a, const Timed& b) { return key(a) > key(b); });
    std::printf("%s\n", title);
    for (size_t i = 0; i < std::min(top, timed.size()); ++i) {
      const Timed& t = timed[i];
      std::printf("  %9.1f ms %9zu B %8.3f ms/KB  %s\n", t.ms, t.bytes,
                  t.ms * 1024.0 / std::max<size_t>(t.bytes, 1), t.rel_path.c_str());
    }
  };
  print("slowest by CPU time:", [](const Timed& t) { return t.ms; });
  print("slowest per KB (files of 4 KB or more):",
        [](const Timed& t) { return t.bytes < 4096 ? 0.0 : t.ms / static_cast<double>(t.bytes); });
  std::printf("%zu files, %zu bytes, %.0f ms CPU, %.1f MB/s", timed.size(), total_bytes, total_ms,
              total_bytes / 1e3 / std::max(total_ms, 1e-9));
  if (bounded) std::printf(", %zu given up", given_up);
  std::printf("\n");
  return 0;
}
