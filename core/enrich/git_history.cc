// How the counting works. git's output is consumed as it arrives, line by
// line, and never kept whole: a log can be hundreds of megabytes, almost all
// of it in bulk commits that no count looks at. The paths of the commit being
// read are held until its "COMMIT" line; only a commit of at most 20 paths
// has its paths interned (each distinct path stored once) and counted, so the
// memory held is bounded by the counted commits, not by the size of the log.
// The counts are kept by path number: a per-file count vector, and an
// open-addressing table from a pair of path numbers (the byte-wise lower path
// first) to the number of commits sharing them. A commit of k <= 20 paths
// costs k(k-1)/2 table updates. Selected pairs are sorted by their two paths
// before they become edges, so the graph's edge order does not depend on the
// hash table's layout.
#include "core/enrich/git_history.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/mapped_allocator.h"
#include "core/base/text.h"
#include "core/enrich/whitespace.h"

namespace vexlin {
namespace {

// Pair key: (lower path number << 32) | higher path number.
class PairCounts {
 public:
  PairCounts() : keys_(1024, kEmpty), counts_(1024, 0) {}

  void increment(uint64_t key) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    size_t i = slot_for(key);
    if (keys_[i] == kEmpty) {
      keys_[i] = key;
      ++size_;
    }
    ++counts_[i];
  }

  template <class F>
  void for_each(F&& f) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] != kEmpty) f(keys_[i], counts_[i]);
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};

  static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
  }

  size_t slot_for(uint64_t key) const {
    size_t mask = keys_.size() - 1;
    size_t i = mix(key) & mask;
    while (keys_[i] != kEmpty && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<uint64_t> old_keys(keys_.size() * 2, kEmpty);
    std::vector<uint32_t> old_counts(counts_.size() * 2, 0);
    old_keys.swap(keys_);
    old_counts.swap(counts_);
    for (size_t i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] == kEmpty) continue;
      size_t j = slot_for(old_keys[i]);
      keys_[j] = old_keys[i];
      counts_[j] = old_counts[i];
    }
  }

  std::vector<uint64_t> keys_;
  std::vector<uint32_t> counts_;
  size_t size_ = 0;
};

struct History {
  std::deque<std::string> storage;      // one copy of each counted path
  std::vector<std::string_view> paths;  // by path number, into storage
  std::vector<uint32_t> file_counts;    // by path number
  PairCounts pair_counts;
};

class HistoryCounter {
 public:
  void add_path(std::string_view path) {
    // Past the limit the commit will not be counted: its paths need not be
    // kept, only their number.
    if (pending_.size() <= kMaxPathsPerCommit) pending_.emplace_back(path);
    ++pending_count_;
  }

  void close_commit() {
    if (pending_count_ > 0 && pending_count_ <= kMaxPathsPerCommit) {
      commit_.clear();
      for (const std::string& path : pending_) commit_.push_back(intern(path));
      for (uint32_t p : commit_) ++history_.file_counts[p];
      for (size_t i = 0; i < commit_.size(); ++i) {
        for (size_t j = i + 1; j < commit_.size(); ++j) {
          uint32_t a = commit_[i], b = commit_[j];
          if (history_.paths[b] < history_.paths[a]) std::swap(a, b);
          history_.pair_counts.increment(uint64_t{a} << 32 | b);
        }
      }
    }
    pending_.clear();
    pending_count_ = 0;
  }

  History& history() { return history_; }

 private:
  uint32_t intern(const std::string& path) {
    auto it = numbers_.find(path);
    if (it != numbers_.end()) return it->second;
    uint32_t number = static_cast<uint32_t>(history_.paths.size());
    std::string_view stored = history_.storage.emplace_back(path);
    history_.paths.push_back(stored);
    history_.file_counts.push_back(0);
    numbers_.emplace(stored, number);
    return number;
  }

  History history_;
  std::unordered_map<std::string_view, uint32_t> numbers_;
  std::vector<std::string> pending_;  // the open commit's paths, up to one past the limit
  size_t pending_count_ = 0;
  std::vector<uint32_t> commit_;
};

// Splits the log into lines as it arrives. The whole output is valid UTF-8
// exactly when every line is, since a line break byte never occurs inside a
// multi-byte sequence; so validity is checked line by line, and one invalid
// line voids the whole log.
class LogReader {
 public:
  void feed(std::string_view chunk) {
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(chunk);
        return;
      }
      if (partial_.empty()) {
        line(chunk.substr(0, nl));
      } else {
        partial_.append(chunk.substr(0, nl));
        line(partial_);
        partial_.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }

  // Ends the log; gives the counts, or nothing when the log was not UTF-8.
  const History* finish() {
    if (!partial_.empty()) line(partial_);
    partial_.clear();
    counter_.close_commit();
    return valid_ ? &counter_.history() : nullptr;
  }

 private:
  void line(std::string_view raw) {
    if (!valid_) return;
    if (!is_valid_utf8(raw)) {
      valid_ = false;
      return;
    }
    std::string_view text = trim_unicode_whitespace(raw);
    if (text.empty()) return;
    if (text == "COMMIT") {
      counter_.close_commit();
    } else {
      counter_.add_path(text);
    }
  }

  HistoryCounter counter_;
  std::string partial_;  // an unfinished line
  bool valid_ = true;
};

// Relative path of every File node to its id; the later node wins.
std::pmr::unordered_map<std::string_view, uint64_t> file_index(const CodeGraph& graph,
                                                               std::pmr::memory_resource* arena) {
  std::pmr::unordered_map<std::string_view, uint64_t> index(arena);
  std::string prefix = graph.project_name() + "::";
  constexpr std::string_view kSuffix = "::__file__";
  std::string_view repo = graph.repo_path();
  for (const Node& node : graph.nodes()) {
    if (node.label != NodeLabel::kFile) continue;
    std::string_view qn = node.qualified_name;
    std::string_view rel;
    bool found = false;
    if (qn.size() >= prefix.size() + kSuffix.size() && qn.starts_with(prefix) &&
        qn.ends_with(kSuffix)) {
      rel = qn.substr(prefix.size(), qn.size() - prefix.size() - kSuffix.size());
      found = true;
    } else if (node.file_path && !repo.empty() &&
               std::string_view(*node.file_path).starts_with(repo)) {
      rel = std::string_view(*node.file_path).substr(repo.size());
      if (!repo.ends_with('/')) {
        found = rel.starts_with('/');
        if (found) rel.remove_prefix(1);
      } else {
        found = true;
      }
    }
    if (found) index.insert_or_assign(rel, node.id);
  }
  return index;
}

std::string two_decimals(double value) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.2f", value);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::vector<CoChangePair> pairs_from_history(const History& history) {
  std::vector<CoChangePair> pairs;
  history.pair_counts.for_each([&](uint64_t key, uint32_t shared) {
    if (shared < kMinSharedCommits) return;
    uint32_t a = static_cast<uint32_t>(key >> 32), b = static_cast<uint32_t>(key);
    uint32_t m = std::min(history.file_counts[a], history.file_counts[b]);
    if (m == 0) return;
    double score = static_cast<double>(shared) / static_cast<double>(m);
    if (score < kMinCouplingScore) return;
    pairs.push_back({std::string(history.paths[a]), std::string(history.paths[b]), shared, score});
  });
  return pairs;
}

}  // namespace

void add_co_change_pairs(CodeGraph& graph, const std::vector<CoChangePair>& pairs) {
  // The index lives in an arena, freed at once at the end.
  MappedResource mapped;
  std::pmr::monotonic_buffer_resource arena(1 << 20, &mapped);
  auto index = file_index(graph, &arena);

  struct KeptPair {
    const CoChangePair* pair;
    uint64_t first_id;
    uint64_t second_id;
  };
  std::pmr::vector<KeptPair> kept(&arena);
  for (const CoChangePair& pair : pairs) {
    auto first = index.find(pair.first_path);
    auto second = index.find(pair.second_path);
    if (first == index.end() || second == index.end()) continue;
    kept.push_back({&pair, first->second, second->second});
  }
  std::sort(kept.begin(), kept.end(), [](const KeptPair& x, const KeptPair& y) {
    if (x.pair->first_path != y.pair->first_path) return x.pair->first_path < y.pair->first_path;
    return x.pair->second_path < y.pair->second_path;
  });
  for (const KeptPair& k : kept) {
    Edge edge;
    edge.source_id = k.first_id;
    edge.target_id = k.second_id;
    edge.edge_type = EdgeType::kCoChanged;
    edge.properties.set("co_changes", std::to_string(k.pair->shared));
    edge.properties.set("coupling_score", two_decimals(k.pair->score));
    (void)graph.add_edge(std::move(edge));
  }
}

void add_co_change_edges_from_log(CodeGraph& graph, std::string_view log_output) {
  LogReader reader;
  reader.feed(log_output);
  if (const History* history = reader.finish())
    add_co_change_pairs(graph, pairs_from_history(*history));
}

namespace {

ChildProcessRequest git_request(std::string_view repo_path, std::vector<std::string> args) {
  ChildProcessRequest request;
  request.program = "git";
  request.args = std::move(args);
  request.working_dir = std::string(repo_path);
  // Variables that point git at another repository, index or object store,
  // or change how it discovers one (the list `git rev-parse --local-env-vars`
  // prints, plus the discovery and namespace settings).
  request.env_remove = {"GIT_ALTERNATE_OBJECT_DIRECTORIES",
                        "GIT_CONFIG",
                        "GIT_CONFIG_PARAMETERS",
                        "GIT_CONFIG_COUNT",
                        "GIT_OBJECT_DIRECTORY",
                        "GIT_DIR",
                        "GIT_WORK_TREE",
                        "GIT_IMPLICIT_WORK_TREE",
                        "GIT_GRAFT_FILE",
                        "GIT_INDEX_FILE",
                        "GIT_NO_REPLACE_OBJECTS",
                        "GIT_REPLACE_REF_BASE",
                        "GIT_PREFIX",
                        "GIT_INTERNAL_SUPER_PREFIX",
                        "GIT_SHALLOW_FILE",
                        "GIT_COMMON_DIR",
                        "GIT_CEILING_DIRECTORIES",
                        "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                        "GIT_NAMESPACE"};
  request.env_remove_prefixes = {"GIT_CONFIG_KEY_", "GIT_CONFIG_VALUE_"};
  // Nothing may wait for a reader or a typed answer: the host's thread blocks
  // until git ends, and there is no time limit.
  request.env_set = {{"GIT_PAGER", "cat"},
                     {"PAGER", "cat"},
                     {"GIT_TERMINAL_PROMPT", "0"},
                     {"GIT_ASKPASS", ""},
                     {"SSH_ASKPASS", ""},
                     // Paths are matched byte for byte against File nodes: git
                     // must print non-ASCII names as they are, not quoted and
                     // escaped. Set through the environment so that the
                     // argument list stays fixed.
                     {"GIT_CONFIG_COUNT", "1"},
                     {"GIT_CONFIG_KEY_0", "core.quotePath"},
                     {"GIT_CONFIG_VALUE_0", "false"}};
  return request;
}

}  // namespace

ChildProcessRequest git_log_request(std::string_view repo_path) {
  return git_request(repo_path, {"log", "--name-only", "--pretty=format:COMMIT",
                                 "--since=1 year ago", "-n", "10000"});
}

std::string git_head(std::string_view repo_path) {
  if (repo_path.empty()) return {};
  Result<ChildProcessOutcome> outcome =
      run_child_process(git_request(repo_path, {"rev-parse", "--verify", "-q", "HEAD"}));
  if (!outcome.ok() || !outcome->succeeded()) return {};
  std::string head = std::move(outcome->standard_output);
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  return head;
}

struct CoChangeLog {
  LogReader reader;
  const History* history = nullptr;  // into reader, once finished
};

void CoChangeLogDeleter::operator()(CoChangeLog* log) const { delete log; }

CoChangeLogPtr read_co_change_log(std::string_view repo_path, const std::atomic<bool>* cancel) {
  if (repo_path.empty()) return nullptr;
  CoChangeLogPtr log(new CoChangeLog);
  ChildProcessRequest request = git_log_request(repo_path);
  request.on_output = [&log](std::string_view chunk) { log->reader.feed(chunk); };
  request.cancel = cancel;
  Result<ChildProcessOutcome> outcome = run_child_process(request);
  if (!outcome.ok() || !outcome->succeeded()) return nullptr;
  log->history = log->reader.finish();
  if (log->history == nullptr) return nullptr;
  return log;
}

std::vector<CoChangePair> co_change_pairs(const CoChangeLog& log) {
  if (log.history == nullptr) return {};
  return pairs_from_history(*log.history);
}

void add_co_change_edges_from(CodeGraph& graph, const CoChangeLog& log) {
  add_co_change_pairs(graph, co_change_pairs(log));
}

Status add_co_change_edges(CodeGraph& graph, std::string_view repo_path) {
  if (CoChangeLogPtr log = read_co_change_log(repo_path)) add_co_change_edges_from(graph, *log);
  return Status::ok_status();
}

}  // namespace vexlin
