// Call resolution by name. Each call is reduced to its short callee name; the
// registry lists, per short name, the qualified names of the definitions that
// bear it, in registration order (duplicates kept: an overload signature and
// its implementation register the same name twice). Four strategies are tried
// in order, each with a fixed confidence:
//   import_map   0.95  a candidate named by a from-import of the calling file
//                      whose qualified name contains the import's module text
//   same_module  0.9   the first candidate defined in the calling file
//   unique_name  0.75  the only candidate
//   suffix_match 0.55  the candidate sharing the longest beginning with the
//                      caller's qualified name (ties: the last one)
// There is no type analysis: a common name may reach an unrelated definition
// with the lower confidences, which is why they are recorded on the edge.
#include "core/resolve/registry.h"

#include <algorithm>

namespace vexlin {
namespace {

constexpr double kImportMapConfidence = 0.95;
constexpr double kSameModuleConfidence = 0.9;
constexpr double kUniqueNameConfidence = 0.75;
constexpr double kSuffixMatchConfidence = 0.55;

size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Number of leading Unicode scalar values that a and b have in common: the
// scalars that lie wholly within their common bytes. Runs for every
// candidate of an ambiguous call, so the bytes are compared in one pass and
// the scalars counted after.
size_t common_prefix_scalars(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const size_t common = static_cast<size_t>(
      std::mismatch(a.data(), a.data() + n, b.data()).first - a.data());
  size_t count = 0;
  size_t i = 0;
  while (i < common) {
    i += utf8_sequence_length(static_cast<unsigned char>(a[i]));
    if (i > common) break;  // the bytes differ inside this scalar
    ++count;
  }
  return count;
}

}  // namespace

std::string_view short_name(std::string_view qualified_name) {
  std::string_view name = qualified_name;
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (size_t sep = name.rfind("::"); sep != std::string_view::npos) name.remove_prefix(sep + 2);
  return name;
}

void CallResolver::register_definition(std::string qualified_name, uint64_t node_id) {
  std::string_view name = short_name(qualified_name);
  auto it = by_name_.find(name);
  if (it == by_name_.end()) it = by_name_.emplace(std::string(name), std::vector<Candidate>{}).first;
  it->second.push_back(Candidate{std::move(qualified_name), node_id});
}

std::optional<Resolution> CallResolver::resolve(std::string_view callee, std::string_view rel_path,
                                                std::string_view caller, std::string_view project,
                                                const std::vector<ImportRecord>& imports) const {
  auto it = by_name_.find(callee);
  const std::vector<Candidate>* candidates = it == by_name_.end() ? nullptr : &it->second;
  auto resolved = [](const Candidate& c, std::string_view strategy, double confidence) {
    return Resolution{c.qualified_name, c.node_id, strategy, confidence};
  };

  for (const ImportRecord& record : imports) {
    bool names_callee = false;
    for (const std::string& name : record.names) {
      if (name == callee) {
        names_callee = true;
        break;
      }
    }
    if (!names_callee || candidates == nullptr) continue;
    for (const Candidate& c : *candidates) {
      if (c.qualified_name.find(record.source) != std::string::npos) {
        return resolved(c, "import_map", kImportMapConfidence);
      }
    }
  }
  if (candidates == nullptr || candidates->empty()) return std::nullopt;

  // A plain text prefix: no separator is required after the path.
  std::string prefix;
  prefix.reserve(project.size() + 2 + rel_path.size());
  prefix.append(project).append("::").append(rel_path);
  for (const Candidate& c : *candidates) {
    if (c.qualified_name.starts_with(prefix)) return resolved(c, "same_module", kSameModuleConfidence);
  }

  if (candidates->size() == 1) {
    return resolved(candidates->front(), "unique_name", kUniqueNameConfidence);
  }

  const Candidate* best = nullptr;
  size_t best_count = 0;
  for (const Candidate& c : *candidates) {
    size_t count = common_prefix_scalars(c.qualified_name, caller);
    if (best == nullptr || count >= best_count) {  // ">=": the last of equals wins
      best = &c;
      best_count = count;
    }
  }
  return resolved(*best, "suffix_match", kSuffixMatchConfidence);
}

}  // namespace vexlin
