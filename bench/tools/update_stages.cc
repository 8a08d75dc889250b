// Times every stage of one update (the update's own steps and the index
// stages it runs), as index_stages does for a full run.
//
//   build/<dir>/update_stages REPO [--full] [--fast] [--changed PATH]...
//
// The database and its update state go to /tmp/vexlin-bench-update/ (not the
// shared cache directory), so a first call is a rebuild and later ones update.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/graph/project_name.h"
#include "core/pipeline/database_files.h"
#include "core/pipeline/update_run.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPO [--full] [--fast] [--changed PATH]...\n", argv[0]);
    return 2;
  }
  const std::string repo = argv[1];
  vexlin::UpdateRequest request;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--full") {
      request.full = true;
    } else if (arg == "--fast") {
      request.fast = true;
    } else if (arg == "--changed" && i + 1 < argc) {
      if (!request.changed) request.changed.emplace();
      request.changed->push_back(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  const std::string dir = "/tmp/vexlin-bench-update";
  ::mkdir(dir.c_str(), 0755);
  const std::string db = vexlin::database_path_for(dir, vexlin::project_name_from_path(repo));

  vexlin::StageTimes times;
  const auto started = std::chrono::steady_clock::now();
  auto result = vexlin::run_update(repo, db, request, &times);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    return 1;
  }
  std::printf("%-30s %9s\n", "stage", "ms");
  for (const auto& [stage, seconds] : times.entries()) {
    std::printf("%-30s %9.1f\n", stage.c_str(), seconds * 1000);
  }
  std::printf("%-30s %9.1f\n", "whole call", wall * 1000);
  std::printf("mode %s%s%s, files %zu (+%zu ~%zu -%zu), walked %s, co-change %s\n",
              result->mode.c_str(), result->reason.empty() ? "" : ": ", result->reason.c_str(),
              result->files_total, result->files_added, result->files_changed,
              result->files_deleted, result->walked ? "yes" : "no", result->co_change.c_str());
  std::printf("nodes %llu, edges %llu\n", static_cast<unsigned long long>(result->index.node_count),
              static_cast<unsigned long long>(result->index.edge_count));
  return 0;
}
