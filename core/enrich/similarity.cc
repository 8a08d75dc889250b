// How the pass stays linear outside the pairs themselves. Each candidate's
// file path is interned to a small number (absent paths share one number of
// their own), and candidates are grouped by key in order of first appearance,
// each group in node order. The exact number of pairs is known before any
// edge is added: for a group of n members whose files hold c_1, c_2, ...
// members, it is n(n-1)/2 - sum c_k(c_k-1)/2. The graph reserves room for all
// of them at once, and the pairs are then added straight from the groups as
// one bulk of distinct pairs: no per-pair record, no per-pair allocation
// besides the edge itself, and no hash probe when the graph has no
// SIMILAR_TO edge yet (the pass is the only one that adds them).
#include "core/enrich/similarity.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/base/text.h"

namespace vexlin {

std::string similarity_key(std::string_view name) {
  if (name.size() > 4) {
    if (name.starts_with("test_")) {
      std::string_view rest = name.substr(5);
      if (rest.size() >= 5 && name.ends_with("_test")) rest.remove_suffix(5);
      name = rest;
    } else if (name.ends_with("_test")) {
      name.remove_suffix(5);
    }
  }
  return to_lower_unicode(name);
}

void link_similar_names(CodeGraph& graph) {
  struct Member {
    uint64_t id;
    uint32_t file;  // interned file path
  };
  std::vector<std::vector<Member>> groups;
  std::unordered_map<std::string, uint32_t> group_of_key;
  std::unordered_map<std::string_view, uint32_t> file_numbers;
  constexpr uint32_t kNoPath = 0;  // numbers of present paths start at 1

  for (const Node& node : graph.nodes()) {
    if (node.label != NodeLabel::kFunction && node.label != NodeLabel::kMethod) continue;
    uint32_t file = kNoPath;
    if (node.file_path) {
      file = file_numbers.try_emplace(std::string_view(*node.file_path),
                                      static_cast<uint32_t>(file_numbers.size() + 1))
                 .first->second;
    }
    auto [it, inserted] =
        group_of_key.try_emplace(similarity_key(node.name), static_cast<uint32_t>(groups.size()));
    if (inserted) groups.emplace_back();
    groups[it->second].push_back({node.id, file});
  }

  // Exact pair count, to size the graph's edge storage once.
  size_t pairs = 0;
  std::vector<uint32_t> per_file(file_numbers.size() + 1, 0);
  for (const std::vector<Member>& group : groups) {
    size_t n = group.size();
    if (n < 2) continue;
    pairs += n * (n - 1) / 2;
    for (const Member& m : group) ++per_file[m.file];
    for (const Member& m : group) {
      size_t c = per_file[m.file];
      if (c == 0) continue;
      pairs -= c * (c - 1) / 2;
      per_file[m.file] = 0;
    }
  }
  if (pairs == 0) return;

  auto for_each_pair = [&](auto emit) {
    for (const std::vector<Member>& group : groups) {
      for (size_t i = 0; i < group.size(); ++i) {
        for (size_t j = i + 1; j < group.size(); ++j) {
          if (group[i].file != group[j].file) emit(group[i].id, group[j].id);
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
