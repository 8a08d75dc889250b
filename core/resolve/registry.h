// Call resolution: maps a call's short callee name to one definition of the
// project, by four name-based strategies tried in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/extract/file_extraction.h"

namespace vexlin {

struct Resolution {
  std::string_view target;  // the registered qualified name, owned by the resolver
  uint64_t target_id = 0;   // the node id registered with it
  std::string_view strategy;  // "import_map", "same_module", "unique_name", "suffix_match"
  double confidence = 0;
};

class CallResolver {
 public:
  // node_id is handed back with every resolution to this definition, so that
  // callers need not look the target up again.
  void register_definition(std::string qualified_name, uint64_t node_id = 0);
  // Capacity hint: the number of definitions about to be registered.
  void reserve(size_t definitions) { by_name_.reserve(definitions); }
  std::optional<Resolution> resolve(std::string_view callee, std::string_view rel_path,
                                    std::string_view caller, std::string_view project,
                                    const std::vector<ImportRecord>& imports) const;

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Candidate {
    std::string qualified_name;
    uint64_t node_id;
  };
  std::unordered_map<std::string, std::vector<Candidate>, StringHash, std::equal_to<>> by_name_;
};

// The part after the last ".", then of that the part after the last "::".
std::string_view short_name(std::string_view qualified_name);

}  // namespace vexlin
