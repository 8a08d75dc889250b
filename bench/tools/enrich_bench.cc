// Per-pass timings of the enrichment passes on large graphs.
//
//   enrich_bench synthetic
//       A generated graph shaped like the CPython standard library: 1,700
//       files, 30,000 Function/Method nodes, 2,126 of them named __init__.
//   enrich_bench names FILE.tsv
//       A graph built from "rel_path<TAB>label<TAB>name" lines (see
//       bench/stdlib_names.py, which lists a real library's definitions).
//   enrich_bench git REPO
//       The co-change pass on a repository (see bench/make_git_history.py);
//       File nodes for every path at HEAD. git's own time is measured apart.
//
// Prints one row per pass: wall time and the edges it added by type.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/enrich/child_process.h"
#include "core/enrich/git_history.h"
#include "core/enrich/routes.h"
#include "core/enrich/similarity.h"
#include "core/enrich/tests_pass.h"
#include "core/graph/code_graph.h"

namespace {

using vexlin::CodeGraph;
using vexlin::EdgeType;
using vexlin::NodeLabel;
using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds since start, read from the steady clock so that a change to the system
// clock cannot distort a pass's time.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Scans every edge once and tallies them per type. std::map keeps the types ordered, so the "edges
// added" column always lists types in the same order. The cost grows with the graph's edge count.
std::map<EdgeType, size_t> count_by_type(const CodeGraph& g) {
  std::map<EdgeType, size_t> out;
  for (const vexlin::Edge& e : g.edges()) ++out[e.edge_type];
  return out;
}

// Prints one table row for a pass: its name, its wall time, and the edges it added per type. Edges
// are counted before and after the run, and the two counts are compared. Both counts fall outside
// the timed span, so they do not inflate the pass's time.
template <class F>
void timed(const char* pass, CodeGraph& g, F&& run) {
  auto before = count_by_type(g);
  auto start = Clock::now();
  run();
  double ms = ms_since(start);
  std::printf("| %-22s | %10.1f |", pass, ms);
  for (const auto& [type, n] : count_by_type(g)) {
    // before[type] yields zero for a type that had no edges before the pass, so a type the pass
    // introduces reports its whole count. For example, 0 before and 4 after prints " <type> +4".
    size_t added = n - before[type];
    if (added == 0) continue;
    std::printf(" %s +%zu", std::string(vexlin::edge_type_constant(type)).c_str(), added);
  }
  std::printf(" |\n");
}

// Builder adds a File node the first time a relative path is seen, and adds definition nodes whose
// qualified names are kept distinct by a running counter.
class Builder {
 public:
  explicit Builder(CodeGraph& g) : g_(g) {}
  void file(const std::string& rel) {
    // files_ remembers paths that already have a File node. emplace fails on a repeat, so many
    // definitions in one file still produce a single File node.
    if (!files_.emplace(rel, true).second) return;
    size_t slash = rel.rfind('/');
    // The node name is the part after the last slash: "pkg3/mod43.py" gives "mod43.py". A path
    // with no slash is its own name.
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    std::string qn = g_.project_name() + "::" + rel + "::__file__";
    g_.add_node(vexlin::make_node(NodeLabel::kFile, name, qn, g_.repo_path() + "/" + rel, 0, 0));
  }
  void def(const std::string& rel, NodeLabel label, const std::string& name) {
    file(rel);
    // The "#n" suffix keeps qualified names unique even when one file defines the same name twice.
    // The synthetic graph relies on this for files holding two __init__ methods.
    std::string qn = g_.project_name() + "::" + rel + "::" + name + "#" + std::to_string(++n_);
    g_.add_node(vexlin::make_node(label, name, qn, rel, 1, 2));
  }

 private:
  CodeGraph& g_;
  std::map<std::string, bool> files_;
  size_t n_ = 0;
};

// Builds the graph deterministically from the fixed seed 42, so repeated runs time the same graph.
void synthetic(CodeGraph& g) {
  Builder b(g);
  constexpr int kFiles = 1700, kDefs = 30000;
  std::mt19937_64 rng(42);
  // Every fifth file index is a test module; the rest are spread over 40 packages. For example,
  // f=10 gives "test/test_mod10.py" and f=43 gives "pkg3/mod43.py".
  auto rel = [](int f) {
    return (f % 5 == 0 ? "test/test_mod" : "pkg" + std::to_string(f % 40) + "/mod") +
           std::to_string(f) + ".py";
  };
  // made counts the definitions added so far, and the loops below stop on its value.
  int made = 0;
  // 2,126 __init__ methods over all 1,700 files (426 files hold two classes).
  for (int i = 0; i < 2126; ++i, ++made) b.def(rel(i % kFiles), NodeLabel::kMethod, "__init__");
  // A heavy tail like the library's: common dunders and test fixtures, then
  // names shared by a few files, then unique names.
  const std::pair<const char*, int> common[] = {
      {"__repr__", 700},  {"setUp", 900},    {"tearDown", 500}, {"__eq__", 300},  {"close", 250},
      {"__iter__", 250},  {"run", 200},      {"main", 150},     {"__str__", 200}, {"get", 150},
      {"__enter__", 150}, {"__exit__", 150}, {"read", 120},     {"write", 120},   {"__len__", 150}};
  // The table holds 4,290 definitions in all, so made reaches 6,416 after this loop, with each
  // definition placed in a random file.
  for (const auto& [name, n] : common) {
    for (int i = 0; i < n; ++i, ++made) b.def(rel(rng() % kFiles), NodeLabel::kMethod, name);
  }
  // Groups of 2 to 7 definitions share the suffix k and alternate between Method and Function;
  // every third name in a group starts with "test_". The loop checks its bound only between
  // groups, so it can pass two thirds of kDefs (20,000) by up to 6.
  for (int k = 0; made < kDefs * 2 / 3; ++k) {
    int n = 2 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i, ++made) {
      b.def(rel(rng() % kFiles), i % 2 ? NodeLabel::kFunction : NodeLabel::kMethod,
            (i % 3 == 0 ? "test_name" : "name") + std::to_string(k));
    }
  }
  // Unique names fill the remainder until made equals kDefs exactly.
  for (int k = 0; made < kDefs; ++k, ++made) {
    b.def(rel(rng() % kFiles), NodeLabel::kFunction, "unique_" + std::to_string(k));
  }
}

// Returns false only when the file cannot be opened; malformed lines are skipped silently.
bool names_file(CodeGraph& g, const char* path) {
  std::ifstream in(path);
  if (!in) return false;
  Builder b(g);
  std::string line;
  while (std::getline(in, line)) {
    // A line with fewer than two tabs is skipped. Everything after the second tab, including any
    // further tabs, becomes the name.
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) continue;
    std::string label = line.substr(t1 + 1, t2 - t1 - 1);
    // Any label other than "Method" becomes a Function.
    b.def(line.substr(0, t1), label == "Method" ? NodeLabel::kMethod : NodeLabel::kFunction,
          line.substr(t2 + 1));
  }
  return true;
}

// Runs the passes in a fixed order, so each pass sees the edges the earlier ones added. timed
// charges each new edge to the pass that created it.
void run_graph_passes(CodeGraph& g) {
  size_t defs = 0;
  for (const vexlin::Node& n : g.nodes()) {
    // The bool converts to 0 or 1, so this counts Function and Method nodes.
    defs += n.label == NodeLabel::kFunction || n.label == NodeLabel::kMethod;
  }
  std::printf("nodes %zu (functions and methods %zu)\n\n", g.node_count(), defs);
  std::printf("| pass                   |    time ms | edges added |\n|---|---:|---|\n");
  timed("test linkage", g, [&] { vexlin::link_tests(g); });
  timed("route handlers", g, [&] { vexlin::link_route_handlers(g); });
  timed("similarity", g, [&] { vexlin::link_similar_names(g); });
}

// Builds File nodes from the paths at HEAD. It then times git log on its own, parsing that
// captured log into edges, and finally the whole pass including git.
int git_mode(const char* repo) {
  CodeGraph g("bench", repo, 1);
  Builder b(g);
  vexlin::ChildProcessRequest ls;
  ls.program = "git";
  ls.args = {"ls-tree", "-r", "--name-only", "HEAD"};
  ls.working_dir = repo;
  auto files = vexlin::run_child_process(ls);
  if (!files.ok() || !files->succeeded()) {
    std::fprintf(stderr, "git ls-tree failed in %s\n", repo);
    return 1;
  }
  std::string_view out = files->standard_output;
  // Splits the listing on newlines, skipping empty lines. A final line with no newline is still
  // taken.
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) nl = out.size();
    if (nl > pos) b.file(std::string(out.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  std::printf("file nodes %zu\n\n", g.node_count());
  std::printf("| step                   |    time ms | edges added |\n|---|---:|---|\n");
  auto start = Clock::now();
  auto log = vexlin::run_child_process(vexlin::git_log_request(repo));
  // Reports 0 bytes when the child process could not be run at all.
  std::printf("| %-22s | %10.1f | (%zu bytes of log) |\n", "git log alone", ms_since(start),
              log.ok() ? log->standard_output.size() : 0);
  // The timing row is printed first, then the tool exits with 1 if git log failed.
  if (!log.ok() || !log->succeeded()) return 1;
  timed("parse, count, edges", g,
        [&] { vexlin::add_co_change_edges_from_log(g, log->standard_output); });
  // g2 copies only g's nodes, so the whole pass starts, as the parse step did, with no co-change
  // edges. Its status is discarded.
  CodeGraph g2("bench", repo, 1);
  for (const vexlin::Node& n : g.nodes()) g2.add_node(n);
  timed("whole pass (with git)", g2, [&] { (void)vexlin::add_co_change_edges(g2, repo); });
  return 0;
}

}  // namespace

// With no arguments the tool runs the synthetic mode. "git" without a repository falls through to
// the usage message and exit code 2.
int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "synthetic";
  if (mode == "git" && argc > 2) return git_mode(argv[2]);
  CodeGraph g("bench", "/bench/repo", 1);
  auto start = Clock::now();
  if (mode == "synthetic") {
    synthetic(g);
  } else if (mode == "names" && argc > 2) {
    if (!names_file(g, argv[2])) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 1;
    }
  } else {
    std::fprintf(stderr, "usage: enrich_bench synthetic | names FILE.tsv | git REPO\n");
    return 2;
  }
  // Graph construction time is printed apart from the pass table.
  std::printf("graph built in %.1f ms\n", ms_since(start));
  run_graph_passes(g);
  return 0;
}
