// Store benchmark: write_graph of a synthetic graph (default 1,000,000 nodes
// and 2,000,000 edges) against a raw LMDB baseline that appends the same
// encoded keys and values, already sorted, in one transaction; then full
// scans, counts and point lookups. Prints one line per figure.
//
//   store_bench [nodes] [dir]
//
// Memory: the write's peak is read as VmHWM after resetting it through
// /proc/self/clear_refs, minus the resident size before the write, so it
// measures what write_graph adds on top of the graph it is given.
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/graph/code_graph.h"
#include "core/store/record_codec.h"
#include "core/store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
using vexlin::CodeGraph;
using vexlin::Edge;
using vexlin::EdgeType;
using vexlin::Node;
using vexlin::NodeLabel;

// Elapsed time on the monotonic steady clock, in fractional seconds, so a change to the system
// clock during a run cannot skew a figure.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Returns the number after a prefix such as "VmRSS:" in /proc/self/status, in the kB units the
// kernel prints, or -1 when no line starts with that prefix; std::stol skips the spaces after the
// colon and stops at " kB".
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Writing "5" to clear_refs resets the peak resident size (VmHWM) to the current resident size;
// the temporary stream flushes when it is destroyed at the end of the statement.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void build_graph(CodeGraph& g, size_t n) {
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < n; ++i) {
    std::string file =
        "src/pkg" + std::to_string(i / 2000) + "/mod" + std::to_string(i / 40) + ".py";
    std::string name = "method_" + std::to_string(i);
    std::string qn = "bench::" + file + "::Class" + std::to_string(i % 7) + "." + name;
    Node node = vexlin::make_node(i % 3 ? NodeLabel::kMethod : NodeLabel::kFunction, name,
                                  std::move(qn), file, 10 + i % 100, 20 + i % 100);
    if (i % 10 == 0) node.properties.set("route_path", "/api/v1/items/" + std::to_string(i));
    g.add_node(std::move(node));
  }
  g.reserve_edges(2 * n);
  // Stops on the graph's own edge count rather than on the number of draws, so the target is 2n
  // edges as CodeGraph counts them.
  while (g.edge_count() < 2 * n) {
    // Endpoints are drawn from 1..n, the same id range the get_edges_from lookups in main use;
    // source and target may coincide.
    uint64_t s = rng() % n + 1, t = rng() % n + 1;
    // About three edges in four are calls with confidence 0.9; the rest are similar_to with no
    // confidence.
    bool calls = rng() % 4 != 0;
    g.add_edge(Edge{s,
                    t,
                    calls ? EdgeType::kCalls : EdgeType::kSimilarTo,
                    calls ? std::optional<double>(0.9) : std::nullopt,
                    {}});
  }
}

// The seven tables write_graph fills, as sorted (key, value) pairs built the
// straightforward way, for the raw baseline.
using Table = std::vector<std::pair<std::string, std::string>>;

// Keys are the qualified name, the decimal id, "label::name", the file path, and
// "source:target:TYPE" for edges. The per-file, per-source and per-target tables map each key to
// one encoded list of qualified names or edge keys.
std::vector<std::pair<const char*, Table>> encode_tables(const CodeGraph& g) {
  Table nodes, by_id, by_label, by_file, edges, by_source, by_target;
  std::map<std::string, std::vector<std::string>> file_lists, source_lists, target_lists;
  for (const Node& n : g.nodes()) {
    std::string v;
    vexlin::encode_node(n, &v);
    nodes.emplace_back(n.qualified_name, std::move(v));
    by_id.emplace_back(std::to_string(n.id), n.qualified_name);
    by_label.emplace_back(std::string(vexlin::label_text(n.label)) + "::" + n.name,
                          n.qualified_name);
    // Nodes without a file path are left out of nodes_by_file.
    if (n.file_path) file_lists[*n.file_path].push_back(n.qualified_name);
  }
  for (const Edge& e : g.edges()) {
    std::string key = std::to_string(e.source_id) + ":" + std::to_string(e.target_id) + ":" +
                      std::string(vexlin::edge_type_constant(e.edge_type));
    std::string v;
    vexlin::encode_edge(e, &v);
    source_lists[std::to_string(e.source_id)].push_back(key);
    target_lists[std::to_string(e.target_id)].push_back(key);
    edges.emplace_back(std::move(key), std::move(v));
  }
  // Encodes each key's list as one value, then clears the map so its strings are freed before the
  // tables are returned.
  auto lists = [](std::map<std::string, std::vector<std::string>>& m, Table& out) {
    for (auto& [k, list] : m) {
      std::string v;
      vexlin::encode_text_list(list, &v);
      out.emplace_back(k, std::move(v));
    }
    m.clear();
  };
  lists(file_lists, by_file);
  lists(source_lists, by_source);
  lists(target_lists, by_target);
  std::vector<std::pair<const char*, Table>> tables;
  tables.emplace_back("nodes", std::move(nodes));
  tables.emplace_back("node_by_id", std::move(by_id));
  tables.emplace_back("nodes_by_label", std::move(by_label));
  tables.emplace_back("nodes_by_file", std::move(by_file));
  tables.emplace_back("edges", std::move(edges));
  tables.emplace_back("edges_by_source", std::move(by_source));
  tables.emplace_back("edges_by_target", std::move(by_target));
  // MDB_APPEND needs strictly ascending keys, so each table is sorted bytewise and all but the
  // first pair of each repeated key are dropped. Decimal ids therefore sort as text, with "10"
  // before "2", and two nodes that share "label::name" keep only one entry.
  for (auto& [name, t] : tables) {
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            t.end());
  }
  return tables;
}

// Prints LMDB's error text for a nonzero return code and reports whether the call succeeded.
bool check(int rc, const char* what) {
  if (rc != 0) std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
  return rc == 0;
}

// Returns the seconds taken by one write transaction, including its commit, or -1 on a failed open
// or put. The timer starts after the environment is opened and stops before it is closed, so only
// the writes are timed.
double raw_append(const std::string& path,
                  const std::vector<std::pair<const char*, Table>>& tables) {
  MDB_env* env;
  mdb_env_create(&env);
  mdb_env_set_maxdbs(env, 16);
  // A 64 GiB map bounds the file's growth; 16 named databases leave room for the seven tables.
  mdb_env_set_mapsize(env, size_t(64) << 30);
  if (!check(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0644), "open")) return -1;
  auto t0 = Clock::now();
  MDB_txn* txn;
  check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  for (const auto& [name, table] : tables) {
    MDB_dbi dbi;
    check(mdb_dbi_open(txn, name, MDB_CREATE, &dbi), "dbi");
    MDB_cursor* c;
    mdb_cursor_open(txn, dbi, &c);
    for (const auto& [k, v] : table) {
      MDB_val key{k.size(), const_cast<char*>(k.data())},
          val{v.size(), const_cast<char*>(v.data())};
      // MDB_APPEND adds each pair at the end of the tree without searching for its position, which
      // is the fastest way to load sorted keys.
      if (!check(mdb_cursor_put(c, &key, &val, MDB_APPEND), "put")) return -1;
    }
    mdb_cursor_close(c);
  }
  check(mdb_txn_commit(txn), "commit");
  double s = seconds_since(t0);
  mdb_env_close(env);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::stoul(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp/vexlin_store_bench";
  std::filesystem::create_directories(dir);
  const std::string db_path = dir + "/bench.grph", raw_path = dir + "/raw.mdb";
  // Deletes files left by an earlier run, so the store writes a fresh database and the baseline a
  // fresh file.
  std::filesystem::remove(db_path);
  std::filesystem::remove(raw_path);

  auto t = Clock::now();
  CodeGraph graph("bench", "/bench");
  build_graph(graph, n);
  std::printf("graph: %zu nodes, %zu edges built in %.2f s\n", graph.node_count(),
              graph.edge_count(), seconds_since(t));

  double write_s = 0;
  // Resident size is read before the peak is reset, so the difference taken after the write is
  // what the open and write_graph added.
  long rss_before = status_kib("VmRSS:");
  reset_peak_rss();
  {
    auto store = vexlin::Store::open(db_path);
    if (!store.ok()) return std::fprintf(stderr, "%s\n", store.error().display().c_str()), 1;
    t = Clock::now();
    vexlin::Status s = store->write_graph(graph);
    write_s = seconds_since(t);
    if (!s.ok()) return std::fprintf(stderr, "%s\n", s.error().display().c_str()), 1;
  }
  // Kibibytes, like both fields it is derived from.
  long write_peak = status_kib("VmHWM:") - rss_before;

  // Total bytes of keys and values after duplicate keys are dropped; the memory ratio below
  // divides by it.
  uint64_t encoded = 0;
  double raw_s;
  {
    auto tables = encode_tables(graph);
    for (const auto& [name, table] : tables) {
      for (const auto& [k, v] : table) encoded += k.size() + v.size();
    }
    raw_s = raw_append(raw_path, tables);
  }
  std::printf(
      "write_graph: %.2f s; raw LMDB append of the same sorted bytes: %.2f s (ratio %.2f)\n",
      write_s, raw_s, write_s / raw_s);
  std::printf(
      "encoded keys+values: %.1f MB; file: %.1f MB; write peak above baseline: %.1f MB "
      "(%.2fx encoded)\n",
      encoded / 1e6, std::filesystem::file_size(db_path) / 1e6, write_peak / 1024.0,
      write_peak * 1024.0 / encoded);

  auto store = vexlin::Store::open(db_path);
  if (!store.ok()) return 1;
  t = Clock::now();
  // Both counts are timed together as a single figure.
  uint64_t nc = store->node_count().value(), ec = store->edge_count().value();
  double count_us = seconds_since(t) * 1e6;
  std::printf("node_count %llu + edge_count %llu: %.1f us together\n", (unsigned long long)nc,
              (unsigned long long)ec, count_us);

  t = Clock::now();
  auto nodes = store->all_nodes();
  double nodes_s = seconds_since(t);
  t = Clock::now();
  auto edges = store->all_edges();
  double edges_s = seconds_since(t);
  // Failures are checked only after both scans have been timed.
  if (!nodes.ok() || !edges.ok()) return 1;
  std::printf(
      "all_nodes: %zu in %.3f s (%.2f M records/s); all_edges: %zu in %.3f s (%.2f M "
      "records/s)\n",
      nodes->size(), nodes_s, nodes->size() / nodes_s / 1e6, edges->size(), edges_s,
      edges->size() / edges_s / 1e6);

  // A fixed seed distinct from the build's keeps the lookup sequence repeatable without replaying
  // the edge draws.
  std::mt19937_64 rng(7);
  const int lookups = 100000;
  t = Clock::now();
  size_t found = 0;
  for (int i = 0; i < lookups; ++i) {
    // Names come from the in-memory graph, so found shows how many written nodes the store
    // returns.
    found += store->get_node(graph.nodes()[rng() % n].qualified_name).value().has_value();
  }
  double get_s = seconds_since(t);
  t = Clock::now();
  size_t listed = 0;
  for (int i = 0; i < lookups; ++i) listed += store->get_edges_from(rng() % n + 1).value().size();
  double from_s = seconds_since(t);
  std::printf(
      "get_node x%d: %.3f s (%.1f us each, %zu found); get_edges_from x%d: %.3f s (%.1f us "
      "each, %zu edges)\n",
      lookups, get_s, get_s / lookups * 1e6, found, lookups, from_s, from_s / lookups * 1e6,
      listed);
  // Removes both database files; the directory itself is left in place.
  std::filesystem::remove(db_path);
  std::filesystem::remove(raw_path);
  return 0;
}
