// Query benchmark: builds a generated graph of 100,000 nodes and 500,000
// edges through the store, and a generated repository of 10,000 source files
// with stored stamps, then times each query. Every figure is the median of
// --runs runs, measured twice: the operation on an open store, and the whole
// call as the Python boundary makes it (open the database, run, release).
//
//   query_bench WORKDIR [--runs N]
//
// The graph is shaped like a code graph: a project, 100 folders, 2,000
// files, functions contained in files, and CALLS edges whose targets are
// skewed towards a few popular functions (so some nodes are hubs, as utility
// functions are in real code). Generation is seeded and repeatable.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/tools/bench_support.h"
#include "core/query/file_stamp.h"
#include "core/query/queries.h"
#include "core/store/store.h"
#include "core/walk/walk.h"

namespace {

using namespace vexlin;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFiles = 2000;
// Total node count. Functions take what is left after the project, the folders and the files:
// 100,000 − 1 − 100 − 2,000 = 97,899.
constexpr int kNodes = 100000;
// Containment edges count toward this total; the CALLS loop adds edges until the graph holds this
// many.
constexpr size_t kEdges = 500000;  // containment plus calls
constexpr int kRepoFiles = 10000;

// Prints the message and exits with status 1.
void die(const std::string& what) {
  std::fprintf(stderr, "query_bench: %s\n", what.c_str());
  std::exit(1);
}

using vexlin_bench::must;

// The query targets chosen from the generated graph, carried over to the timing rows.
struct Generated {
  uint64_t hub_id = 0;
  std::string hub_qn;
  std::string ordinary_qn;         // a function with few callers, late in the order
  std::string path_from, path_to;  // five hops apart
  uint64_t edges = 0;
};

const char* const kVerbs[] = {"get", "set", "parse", "load", "save", "handle", "render", "check"};

// Generates the graph in memory from seed 42, picks the query targets, then writes the graph to a
// fresh database and times the write.
Generated build_graph(const std::string& db_path) {
  CodeGraph graph("bench", "/bench");
  std::mt19937_64 rng(42);
  uint64_t project = graph.add_node(make_node(NodeLabel::kProject, "bench", "bench", {}, 0, 0));
  std::vector<uint64_t> folders, files, functions;
  for (int d = 0; d < kFolders; ++d) {
    std::string rel = "pkg" + std::to_string(d);
    folders.push_back(
        graph.add_node(make_node(NodeLabel::kFolder, rel, "bench::__folder__::" + rel, {}, 0, 0)));
    Edge e{project, folders.back(), EdgeType::kContainsFolder, {}, {}};
    graph.add_edge(e);
  }
  std::vector<std::string> file_rel;
  for (int f = 0; f < kFiles; ++f) {
    // File f goes in folder f % 100. For example, f=250 gives "pkg50/mod250.py".
    std::string rel = "pkg" + std::to_string(f % kFolders) + "/mod" + std::to_string(f) + ".py";
    file_rel.push_back(rel);
    files.push_back(
        graph.add_node(make_node(NodeLabel::kFile, "mod" + std::to_string(f) + ".py",
                                 "bench::" + rel + "::__file__", "/bench/" + rel, 0, 0)));
    graph.add_edge(Edge{folders[f % kFolders], files.back(), EdgeType::kContainsFile, {}, {}});
  }
  const int function_count = kNodes - 1 - kFolders - kFiles;
  for (int i = 0; i < function_count; ++i) {
    int f = i % kFiles;
    std::string name = std::string(kVerbs[i % 8]) + "_item" + std::to_string(i);
    // Every tenth name gets "_v2" and every fifth node is a Method. For example, i=10 gives the
    // Method "parse_item10_v2".
    if (i % 10 == 0) name += "_v2";
    NodeLabel label = i % 5 == 0 ? NodeLabel::kMethod : NodeLabel::kFunction;
    uint32_t line = static_cast<uint32_t>(1 + (i / kFiles) * 10);
    functions.push_back(graph.add_node(make_node(label, name, "bench::" + file_rel[f] + "::" + name,
                                                 file_rel[f], line, line + 8)));
    graph.add_edge(Edge{files[f], functions.back(), EdgeType::kContainsFile, {}, {}});
  }
  // Callers uniform, callees skewed: u^3 concentrates on low indexes.
  std::uniform_int_distribution<size_t> caller(0, functions.size() - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  while (graph.edge_count() < kEdges) {
    size_t s = caller(rng);
    double u = unit(rng);
    // Taking u³ of a uniform u skews callees toward low indexes. When u < 0.5, which is half the
    // draws, the callee falls in the lowest eighth of the functions. Because u < 1, t always stays
    // below size.
    size_t t = static_cast<size_t>(u * u * u * static_cast<double>(functions.size()));
    graph.add_edge(Edge{functions[s], functions[t], EdgeType::kCalls, 0.9, {}});
  }

  Generated out;
  // The hub: the function with the most outbound edges among the first 1000.
  std::unordered_map<uint64_t, std::vector<uint64_t>> out_adj;
  // Only CALLS edges leave function nodes, so a function's list here is exactly its callees.
  for (const Edge& e : graph.edges()) out_adj[e.source_id].push_back(e.target_id);
  size_t best = 0;
  // Picks the first 1,000 functions; on a tie the lower index is kept.
  for (size_t i = 0; i < 1000; ++i) {
    if (out_adj[functions[i]].size() > out_adj[functions[best]].size()) best = i;
  }
  out.hub_id = functions[best];
  out.hub_qn = graph.node_at(*graph.find_by_id(out.hub_id)).qualified_name;
  // The seventh-from-last function has a high index, which the u³ skew makes an unlikely callee.
  out.ordinary_qn =
      graph.node_at(*graph.find_by_id(functions[functions.size() - 7])).qualified_name;
  std::printf("hub %s: %zu outbound edges\n", out.hub_qn.c_str(), out_adj[out.hub_id].size());
  // A pair exactly five hops apart: breadth-first from random starts.
  for (int attempt = 0; attempt < 1000 && out.path_to.empty(); ++attempt) {
    uint64_t start = functions[caller(rng)];
    std::unordered_map<uint64_t, int> dist{{start, 0}};
    std::deque<uint64_t> queue{start};
    while (!queue.empty() && out.path_to.empty()) {
      uint64_t u = queue.front();
      queue.pop_front();
      for (uint64_t v : out_adj[u]) {
        // emplace fails for a node already reached, so each node keeps the hop count of its first,
        // and therefore shortest, breadth-first visit.
        if (!dist.emplace(v, dist[u] + 1).second) continue;
        // Because breadth-first order gives shortest distances, the first node found at 5 hops is
        // no closer than 5. A 5-hop limit for trace_path is therefore exactly enough.
        if (dist[v] == 5) {
          out.path_from = graph.node_at(*graph.find_by_id(start)).qualified_name;
          out.path_to = graph.node_at(*graph.find_by_id(v)).qualified_name;
          // break leaves only the neighbour loop; the while and the attempt loop then stop because
          // path_to is now set.
          break;
        }
        queue.push_back(v);
      }
    }
  }
  // Fails only after 1,000 random starts have found no node 5 hops away.
  if (out.path_to.empty()) die("no five-hop pair found");
  out.edges = graph.edge_count();

  // Removes any database left by an earlier run so that write_graph starts from a new file.
  std::filesystem::remove(db_path);
  Store store = must(Store::open(db_path), "open");
  auto t0 = Clock::now();
  Status written = store.write_graph(graph);
  if (!written.ok()) die("write_graph: " + written.error().display());
  std::printf("generated %zu nodes, %zu edges; write_graph %.0f ms\n", graph.node_count(),
              graph.edge_count(),
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  return out;
}

// Writes 10,000 one-function files, stores their stamps under "repo10k", then alters a few files
// so the change check has real work to find.
void build_repository(const std::string& root, const std::string& db_path) {
  std::filesystem::remove_all(root);
  for (int i = 0; i < kRepoFiles; ++i) {
    std::string dir = root + "/pkg" + std::to_string(i % 100);
    std::filesystem::create_directories(dir);
    // File i goes in pkg(i % 100). For example, i=250 gives pkg50/mod250.py, containing def f250.
    std::ofstream(dir + "/mod" + std::to_string(i) + ".py") << "def f" << i << "():\n    pass\n";
  }
  std::vector<SourceFile> files = must(walk_repository(root, false), "walk");
  std::vector<FileStampEntry> stamps;
  for (const SourceFile& f : files) {
    // Files whose stamp cannot be read are skipped, so the printed stamp count can fall below the
    // file count.
    if (auto stamp = read_file_stamp(f.fs_path)) stamps.push_back({f.rel_path, *stamp});
  }
  std::filesystem::remove(db_path);
  Store store = must(Store::open(db_path), "open");
  Status written = store.write_file_hashes("repo10k", stamps);
  if (!written.ok()) die("write_file_hashes: " + written.error().display());
  // A few real changes so the answer is not empty.
  for (int i = 0; i < 10; ++i) {
    // For i below 100, mod i sits in pkg i, so these appends hit existing files mod0 to mod9. The
    // appends happen after the stamps were stored.
    std::ofstream(root + "/pkg" + std::to_string(i) + "/mod" + std::to_string(i) + ".py",
                  std::ios::app)
        << "# changed\n";
  }
  std::printf("repository: %zu files walked, %zu stamps stored\n", files.size(), stamps.size());
}

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  // Sorts the times and takes the element at index size/2: index 10 of 21 runs, or the upper
  // middle when the count is even.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: query_bench WORKDIR [--runs N]");
  const std::string work = argv[1];
  int runs = 21;
  // --runs is recognised only as the second argument, followed by its value.
  if (argc >= 4 && std::string(argv[2]) == "--runs") runs = std::atoi(argv[3]);
  std::filesystem::create_directories(work);
  const std::string db = work + "/bench.grph";
  const std::string repo = work + "/repo10k";
  const std::string repo_db = work + "/repo10k.grph";

  Generated g = build_graph(db);
  build_repository(repo, repo_db);

  struct Row {
    std::string name;
    std::function<size_t(Store&)> op;  // returns the answer's size
    // Printed beside the measurements for comparison only; nothing checks it.
    double target_ms;
  };
  SearchParams empty_query;
  SearchParams pattern;
  // Only i % 8 == 3 yields "load". Between 12340 and 12349 that holds for 12339 and 12347, so only
  // load_item12347 matches; the anchors also exclude "_v2" names.
  pattern.name_pattern = "^load_item1234[0-9]$";  // one match: a full scan
  SearchParams text_query;
  text_query.query = "HANDLE_ITEM99";
  const std::vector<Row> rows = {
      {"search_nodes, empty query",
       [&](Store& s) { return must(search_nodes(s, empty_query), "search").size(); }, 50},
      {"search_nodes, name_pattern",
       [&](Store& s) { return must(search_nodes(s, pattern), "search").size(); }, 50},
      {"search_nodes, query text",
       [&](Store& s) { return must(search_nodes(s, text_query), "search").size(); }, 50},
      {"trace_fan hub depth 3 outbound",
       [&](Store& s) { return must(trace_fan(s, g.hub_qn, "outbound", 3), "fan").size(); }, 20},
      {"trace_fan hub depth 3 both",
       [&](Store& s) { return must(trace_fan(s, g.hub_qn, "both", 3), "fan").size(); }, 20},
      {"trace_fan ordinary depth 3 both",
       [&](Store& s) { return must(trace_fan(s, g.ordinary_qn, "both", 3), "fan").size(); }, 20},
      {"trace_path 5 hops",
       [&](Store& s) { return must(trace_path(s, g.path_from, g.path_to, 5), "path").size(); }, 20},
      {"get_architecture",
       [&](Store& s) { return must(get_architecture(s, "bench"), "arch").top_files.size(); }, 100},
  };

  std::printf("\n%-34s %10s %12s %12s %10s\n", "query", "answer", "op ms", "call ms", "target");
  // op measures each query on a store opened once, while call opens and releases the store on
  // every run. The difference between them shows the open and release cost. The answer printed
  // comes from the last run.
  for (const Row& row : rows) {
    size_t answer = 0;
    double op = 0;
    {
      // The inner scope releases this store before the per-call runs begin opening their own.
      Store open_store = must(Store::open(db), "open");
      op = median_ms(runs, [&] { answer = row.op(open_store); });
    }
    double call = median_ms(runs, [&] {
      Store s = must(Store::open(db), "open");
      answer = row.op(s);
    });
    std::printf("%-34s %10zu %12.2f %12.2f %8.0f ms\n", row.name.c_str(), answer, op, call,
                row.target_ms);
  }
  size_t changed = 0;
  // detect_changes takes the database path and the repository itself, so only its whole-call time
  // is measured.
  double changes = median_ms(
      runs, [&] { changed = must(detect_changes(repo_db, repo), "detect_changes").size(); });
  std::printf("%-34s %10zu %12s %12.2f %8.0f ms\n", "detect_changes, 10,000 files", changed, "-",
              changes, 300.0);
  return 0;
}
