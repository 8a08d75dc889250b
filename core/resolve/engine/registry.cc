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
#include "core/resolve/engine/registry.h"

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
  const size_t common =
      static_cast<size_t>(std::mismatch(a.data(), a.data() + n, b.data()).first - a.data());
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

namespace {

constexpr size_t kBlockBytes = 1 << 20;

uint32_t hash_of(std::string_view name) {
  const size_t h = std::hash<std::string_view>{}(name);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

}  // namespace

// Only the candidates: many definitions share a name, so a table sized for
// every name distinct would mostly stay empty; it grows as names come.
void CallResolver::reserve(size_t definitions) { candidates_.reserve(definitions); }

size_t CallResolver::find_slot(std::string_view name, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.first == kNone) return i;
    if (slot.hash == hash && std::string_view(slot.name, slot.name_size) == name) return i;
  }
}

void CallResolver::grow() {
  auto old = std::move(slots_);
  slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{nullptr, 0, 0, kNone, kNone});
  for (const Slot& slot : old) {
    if (slot.first != kNone) {
      slots_[find_slot(std::string_view(slot.name, slot.name_size), slot.hash)] = slot;
    }
  }
}

void CallResolver::register_definition(std::string_view qualified_name, uint64_t node_id) {
  if (blocks_.empty() || qualified_name.size() > blocks_.back().size() - block_used_) {
    blocks_.emplace_back(std::max(kBlockBytes, qualified_name.size()));
    block_used_ = 0;
  }
  char* text = blocks_.back().data() + block_used_;
  std::copy(qualified_name.begin(), qualified_name.end(), text);
  block_used_ += qualified_name.size();
  const std::string_view stored(text, qualified_name.size());

  // Keep the table at most 70% full, so that probes stay short.
  if ((names_ + 1) * 10 > slots_.size() * 7) grow();
  const std::string_view name = short_name(stored);
  const uint32_t hash = hash_of(name);
  Slot& slot = slots_[find_slot(name, hash)];
  const auto index = static_cast<uint32_t>(candidates_.size());
  candidates_.push_back(Candidate{text, static_cast<uint32_t>(stored.size()), kNone, node_id});
  if (slot.first == kNone) {
    slot = Slot{name.data(), static_cast<uint32_t>(name.size()), hash, index, index};
    ++names_;
  } else {
    candidates_[slot.last].next = index;
    slot.last = index;
  }
}

std::optional<Resolution> CallResolver::resolve(std::string_view callee, std::string_view rel_path,
                                                std::string_view caller, std::string_view project,
                                                const std::vector<ImportRecord>& imports) const {
  uint32_t first = kNone;
  if (!slots_.empty()) first = slots_[find_slot(callee, hash_of(callee))].first;
  // The candidates of the callee's name, in registration order.
  auto for_each_candidate = [&](auto&& fn) {
    for (uint32_t i = first; i != kNone; i = candidates_[i].next) {
      if (fn(candidates_[i])) return;
    }
  };
  auto resolved = [](const Candidate& c, std::string_view strategy, double confidence) {
    return Resolution{c.qualified_name(), c.node_id, strategy, confidence};
  };
  std::optional<Resolution> found;

  for (const ImportRecord& record : imports) {
    bool names_callee = false;
    for (const std::string& name : record.names) {
      if (name == callee) {
        names_callee = true;
        break;
      }
    }
    if (!names_callee) continue;
    for_each_candidate([&](const Candidate& c) {
      if (c.qualified_name().find(record.source) == std::string_view::npos) return false;
      found = resolved(c, "import_map", kImportMapConfidence);
      return true;
    });
    if (found) return found;
  }
  if (first == kNone) return std::nullopt;

  // A plain text prefix: no separator is required after the path.
  std::string prefix;
  prefix.reserve(project.size() + 2 + rel_path.size());
  prefix.append(project).append("::").append(rel_path);
  for_each_candidate([&](const Candidate& c) {
    if (!c.qualified_name().starts_with(prefix)) return false;
    found = resolved(c, "same_module", kSameModuleConfidence);
    return true;
  });
  if (found) return found;

  if (candidates_[first].next == kNone) {
    return resolved(candidates_[first], "unique_name", kUniqueNameConfidence);
  }

  const Candidate* best = nullptr;
  size_t best_count = 0;
  for_each_candidate([&](const Candidate& c) {
    size_t count = common_prefix_scalars(c.qualified_name(), caller);
    if (best == nullptr || count >= best_count) {  // ">=": the last of equals wins
      best = &c;
      best_count = count;
    }
    return false;
  });
  return resolved(*best, "suffix_match", kSuffixMatchConfidence);
}

}  // namespace vexlin
