// How the pass stays linear outside the pairs themselves. Each candidate's
// file path is interned to a small number (absent paths share one number of
// their own), and candidates are grouped by key in order of first appearance,
// each group in node order. A key is a view of the node's name whenever
// lower-casing would not change it, so grouping allocates nothing per
// candidate: on a million nodes, one allocation per key and per group cost
// more than the rest of the pass. The exact number of pairs is known before any
// edge is added: for a group of n members whose files hold c_1, c_2, ...
// members, it is n(n-1)/2 - sum c_k(c_k-1)/2. The graph reserves room for all
// of them at once, and the pairs are then added straight from the groups as
// one bulk of distinct pairs: no per-pair record, no per-pair allocation
// besides the edge itself, and no hash probe when the graph has no
// SIMILAR_TO edge yet (the pass is the only one that adds them).
#include "core/enrich/similarity.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/base/text.h"

namespace vexlin {

namespace {

// The name part a key is made of: without a "test_" prefix or "_test"
// suffix when the name is longer than four bytes.
std::string_view key_stem(std::string_view name) {
  if (name.size() > 4) {
    if (name.starts_with("test_")) {
      std::string_view rest = name.substr(5);
      if (rest.size() >= 5 && name.ends_with("_test")) rest.remove_suffix(5);
      return rest;
    }
    if (name.ends_with("_test")) name.remove_suffix(5);
  }
  return name;
}

bool has_ascii_upper_or_non_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || c >= 0x80) return true;
  }
  return false;
}

// Texts that must outlive the pass's views of them, in chunks that never
// move: lower-cased keys of names that lower-casing changes.
class TextArena {
 public:
  std::string_view store(std::string_view text) {
    if (text.size() > kChunk - used_ || chunks_.empty()) {
      chunks_.push_back(std::make_unique<char[]>(std::max(kChunk, text.size())));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t used_ = 0;
};

// Group numbers by key, in an open-addressing table whose slots hold the
// group number + 1 and whose keys are the groups' own key views.
class GroupTable {
 public:
  explicit GroupTable(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
  }

  // The key's group, a new one (numbered in order of first appearance) when
  // the key is new.
  uint32_t group_of(std::string_view key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const size_t h = std::hash<std::string_view>{}(key);
    size_t i = h & (slots_.size() - 1);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      const uint32_t slot = slots_[i];
      if (slot == 0) break;
      if (hashes_[slot - 1] == h && keys_[slot - 1] == key) return slot - 1;
    }
    keys_.push_back(key);
    hashes_.push_back(h);
    slots_[i] = static_cast<uint32_t>(keys_.size());
    return static_cast<uint32_t>(keys_.size() - 1);
  }

  size_t size() const { return keys_.size(); }

 private:
  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t g = 0; g < keys_.size(); ++g) {
      size_t i = hashes_[g] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<uint32_t>(g + 1);
    }
  }

  std::vector<uint32_t> slots_;
  std::vector<std::string_view> keys_;
  std::vector<size_t> hashes_;
};

}  // namespace

std::string similarity_key(std::string_view name) { return to_lower_unicode(key_stem(name)); }

void link_similar_names(CodeGraph& graph) {
  struct Member {
    uint64_t id;
    uint32_t file;  // interned file path
  };
  // Candidates in node order, each with its group (groups numbered in order
  // of first appearance). Keys are views: of the node's own name when
  // lower-casing leaves it as it is (the common case), else of the arena.
  // No node is added while the pass runs, so the views stay valid.
  std::vector<Member> candidates;
  std::vector<uint32_t> group_of_candidate;
  TextArena lowered;
  GroupTable groups(graph.node_count() / 4);
  std::unordered_map<std::string_view, uint32_t> file_numbers;
  constexpr uint32_t kNoPath = 0;          // numbers of present paths start at 1
  const std::string* last_path = nullptr;  // a node's file is usually its predecessor's
  uint32_t last_file = kNoPath;

  for (const Node& node : graph.nodes()) {
    if (node.label != NodeLabel::kFunction && node.label != NodeLabel::kMethod) continue;
    uint32_t file = kNoPath;
    if (node.file_path) {
      if (last_path != nullptr && *last_path == *node.file_path) {
        file = last_file;
      } else {
        file = file_numbers
                   .try_emplace(std::string_view(*node.file_path),
                                static_cast<uint32_t>(file_numbers.size() + 1))
                   .first->second;
        last_path = &*node.file_path;
        last_file = file;
      }
    }
    std::string_view key = key_stem(node.name);
    if (has_ascii_upper_or_non_ascii(key)) key = lowered.store(to_lower_unicode(key));
    candidates.push_back({node.id, file});
    group_of_candidate.push_back(groups.group_of(key));
  }

  // Members grouped by a stable counting sort: each group's members sit
  // together, in node order.
  std::vector<size_t> group_begin(groups.size() + 1, 0);
  for (uint32_t g : group_of_candidate) ++group_begin[g + 1];
  for (size_t g = 0; g < groups.size(); ++g) group_begin[g + 1] += group_begin[g];
  std::vector<Member> members(candidates.size());
  {
    std::vector<size_t> next(group_begin.begin(), group_begin.end() - 1);
    for (size_t c = 0; c < candidates.size(); ++c) {
      members[next[group_of_candidate[c]]++] = candidates[c];
    }
  }
  std::vector<Member>().swap(candidates);
  std::vector<uint32_t>().swap(group_of_candidate);
  auto group = [&](size_t g) {
    return std::span<const Member>(members.data() + group_begin[g],
                                   group_begin[g + 1] - group_begin[g]);
  };

  // Exact pair count, to size the graph's edge storage once.
  size_t pairs = 0;
  std::vector<uint32_t> per_file(file_numbers.size() + 1, 0);
  for (size_t g = 0; g < groups.size(); ++g) {
    std::span<const Member> members_of = group(g);
    size_t n = members_of.size();
    if (n < 2) continue;
    pairs += n * (n - 1) / 2;
    for (const Member& m : members_of) ++per_file[m.file];
    for (const Member& m : members_of) {
      size_t c = per_file[m.file];
      if (c == 0) continue;
      pairs -= c * (c - 1) / 2;
      per_file[m.file] = 0;
    }
  }
  if (pairs == 0) return;

  auto for_each_pair = [&](auto emit) {
    for (size_t g = 0; g < groups.size(); ++g) {
      std::span<const Member> m = group(g);
      for (size_t i = 0; i < m.size(); ++i) {
        for (size_t j = i + 1; j < m.size(); ++j) {
          if (m[i].file != m[j].file) emit(m[i].id, m[j].id);
        }
      }
    }
  };
  if (graph.ids_unique()) {
    // Pairs are then distinct by construction (positions i < j within one
    // group, groups disjoint), so the graph may take them as one bulk.
    graph.add_distinct_edges(EdgeType::kSimilarTo, pairs, for_each_pair);
    return;
  }
  graph.reserve_edges(graph.edge_count() + pairs);
  for_each_pair([&](uint64_t source, uint64_t target) {
    Edge edge;
    edge.source_id = source;
    edge.target_id = target;
    edge.edge_type = EdgeType::kSimilarTo;
    (void)graph.add_edge(std::move(edge));
  });
}

}  // namespace vexlin
