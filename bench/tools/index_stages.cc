// Times every stage of one index run, each enrichment pass on its own, and
// counts the stored edges of each type.
//
//   build/<dir>/index_stages REPO [fast]
//
// The database goes to /tmp/vexlin-bench-stages/<project>.grph (not the
// shared cache directory). Prints one line per stage with its share of the run.
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/graph/index_pipeline.h"
#include "core/graph/project_name.h"
#include "core/store/store.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s REPO [fast]\n", argv[0]);
    return 2;
  }
  std::string repo = argv[1];
  bool fast = argc > 2 && std::string(argv[2]) == "fast";
  const std::string dir = "/tmp/vexlin-bench-stages";
  ::mkdir(dir.c_str(), 0755);
  std::string db = vexlin::database_path_for(dir, vexlin::project_name_from_path(repo));

  vexlin::StageTimes times;
  auto result = vexlin::run_index(repo, db, fast, &times);
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    return 1;
  }
  double total = 0;
  for (const auto& [stage, seconds] : times.entries()) total += seconds;
  double enrich = 0;
  // cores: CPU seconds of the whole process over wall seconds of the stage.
  std::printf("%-28s %9s %7s %6s\n", "stage", "seconds", "share", "cores");
  for (size_t i = 0; i < times.entries().size(); ++i) {
    const auto& [stage, seconds] = times.entries()[i];
    if (stage.rfind("enrich:", 0) == 0) enrich += seconds;
    std::printf("%-28s %9.3f %6.1f%% %6.2f\n", stage.c_str(), seconds, 100 * seconds / total,
                seconds > 0 ? times.cpu_seconds()[i] / seconds : 0.0);
  }
  std::printf("%-28s %9.3f %6.1f%%\n", "all four enrichment passes", enrich, 100 * enrich / total);
  std::printf("%-28s %9.3f\n", "whole run", total);
  std::printf("nodes %llu, edges %llu\n", static_cast<unsigned long long>(result->node_count),
              static_cast<unsigned long long>(result->edge_count));

  auto store = vexlin::Store::open(db);
  if (!store.ok()) return 1;
  auto edges = store->all_edges();
  if (!edges.ok()) return 1;
  std::map<std::string, size_t> per_type;
  for (const vexlin::Edge& e : *edges)
    ++per_type[std::string(vexlin::edge_type_constant(e.edge_type))];
  for (const auto& [type, count] : per_type) std::printf("  %-16s %zu\n", type.c_str(), count);
  return 0;
}
