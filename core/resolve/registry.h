// Call resolution: maps a call's short callee name to one definition of the
// project, by four name-based strategies tried in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/extract/file_extraction.h"

namespace vexlin {

struct Resolution {
  std::string target;
  std::string_view strategy;  // "import_map", "same_module", "unique_name", "suffix_match"
  double confidence = 0;
};

class CallResolver {
 public:
  void register_definition(std::string_view qualified_name);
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
  std::unordered_map<std::string, std::vector<std::string>, StringHash, std::equal_to<>> by_name_;
};

// The part after the last ".", then of that the part after the last "::".
std::string_view short_name(std::string_view qualified_name);

}  // namespace vexlin
