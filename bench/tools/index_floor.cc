// The floor under a whole index run: the work no indexer of these files can
// skip. Every file the walk takes is read, parsed by tree-sitter and visited
// once with a cursor, on the process-wide pool (all cores); then as many
// bytes as the finished database holds are written to a new file and synced
// once. An index run does all of this and more, so its time over this floor
// is the cost of everything else (graph building, resolution, enrichment,
// encoding).
//
//   index_floor <repo> <db_bytes> <scratch_file> [fast=0] [list_only=0]
//
// Prints one line:
//   files N workers W list_s L parse_s P write_s S floor_s F
// where floor_s = parse_s + write_s; list_s (listing the files) is reported
// but not counted in the floor. With list_only=1 only the first two fields
// are printed, after listing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/extract/parser.h"
#include "core/extract/source_reader.h"
#include "core/extract/ts_handles.h"
#include "core/extract/worker_pool.h"
#include "core/walk/walk.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t visit_all(TSNode root) {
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

// Writes `bytes` bytes in 1 MiB blocks to a new file, syncs it once and
// removes it. Answers false on any failure.
bool write_and_sync(const char* path, uint64_t bytes) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'v');
  bool ok = true;
  while (ok && bytes > 0) {
    size_t n = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
    ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) {
      ok = false;
      break;
    }
    bytes -= static_cast<uint64_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ::unlink(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <repo> <db_bytes> <scratch_file> [fast=0] [list_only=0]\n",
                 argv[0]);
    return 2;
  }
  const uint64_t db_bytes = std::strtoull(argv[2], nullptr, 10);
  const bool fast = argc > 4 && std::strcmp(argv[4], "1") == 0;
  const bool list_only = argc > 5 && std::strcmp(argv[5], "1") == 0;

  auto list_start = Clock::now();
  auto walked = vexlin::walk_repository(argv[1], fast);
  if (!walked.ok()) {
    std::fprintf(stderr, "walk failed: %s\n", walked.error().display().c_str());
    return 1;
  }
  const double list_s = seconds_since(list_start);
  const std::vector<vexlin::SourceFile>& files = *walked;
  if (list_only) {
    std::printf("files %zu\n", files.size());
    return 0;
  }

  auto parse_start = Clock::now();
  std::atomic<size_t> failed{0};
  std::atomic<uint64_t> visited{0};
  vexlin::parallel_for(files.size(), [&](size_t i) {
    auto text = vexlin::read_source_file(files[i].fs_path);
    if (!text.ok()) {
      failed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    auto tree = vexlin::parse_source(*text, files[i].language, files[i].rel_path);
    if (!tree.ok()) {
      failed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    visited.fetch_add(visit_all(ts_tree_root_node(tree->get())), std::memory_order_relaxed);
  });
  const double parse_s = seconds_since(parse_start);

  auto write_start = Clock::now();
  if (!write_and_sync(argv[3], db_bytes)) {
    std::fprintf(stderr, "writing %s failed: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  const double write_s = seconds_since(write_start);

  std::printf(
      "files %zu workers %zu failed %zu syntax_nodes %llu list_s %.6f parse_s %.6f "
      "write_s %.6f floor_s %.6f\n",
      files.size(), vexlin::worker_count(), failed.load(),
      static_cast<unsigned long long>(visited.load()), list_s, parse_s, write_s, parse_s + write_s);
  return failed.load() == 0 ? 0 : 1;
}
