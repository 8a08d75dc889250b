// Which rules an index run follows to decide what a definition is and where a
// call goes. One engine runs both; a database records which one wrote it.
//
//   kEngine     vexlin_py's rules: calls bound by short name through four fixed
//             strategies (core/resolve/engine/). Its databases carry no rule-set
//             record, so they are the very bytes they always were.
//   kProduct  the vexlin package's rules: calls bound through imports, scopes
//             and class hierarchies, per language (core/resolve/product/);
//             where the target cannot be known there is no edge.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexlin {

enum class RuleSet : uint8_t { kEngine = 0, kProduct = 1 };

// The text a database records ("engine", "product").
constexpr std::string_view rule_set_name(RuleSet rules) {
  return rules == RuleSet::kProduct ? "product" : "engine";
}

constexpr std::optional<RuleSet> parse_rule_set(std::string_view name) {
  if (name == "engine") return RuleSet::kEngine;
  if (name == "product") return RuleSet::kProduct;
  return std::nullopt;
}

}  // namespace vexlin
