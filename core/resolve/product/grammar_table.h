// What every language of the product's rules shares about its grammar: the
// table of node kinds and fields its pass reads, as data, and the lookup that
// turns the table's names into the ids a tree carries. A pass looks every
// kind and field up through its table (never by a name written elsewhere),
// and a test holds each table against the pinned grammar's node-types.json,
// so a grammar that renames a kind or moves a field fails loudly instead of
// extracting less.
//
// A language keeps its own `Symbols` struct (the ids its pass compares
// against) and a `fill(GrammarLookup&, Symbols&)`; `GrammarTable` builds them
// once on first use (thread-safe) and is read-only afterwards.
#pragma once

#include <tree_sitter/api.h>

#include <span>
#include <string_view>
#include <vector>

namespace vexlin::product {

// One kind the pass reacts to, and a field of it that the pass reads (empty:
// the kind alone).
struct GrammarUse {
  std::string_view kind;
  std::string_view field;
};

// Looks kinds (named nodes) and fields up by the names of one table only: a
// name that is not in the table, or not in the grammar, is recorded as
// missing and gets id 0, which no node of a tree has, so the table test
// catches both.
class GrammarLookup {
 public:
  GrammarLookup(const TSLanguage* grammar, std::span<const GrammarUse> uses)
      : grammar_(grammar), uses_(uses) {}
  TSSymbol kind(std::string_view k);
  TSFieldId field(std::string_view f);
  std::vector<std::string_view> take_missing() { return std::move(missing_); }

 private:
  const TSLanguage* grammar_;
  std::span<const GrammarUse> uses_;
  std::vector<std::string_view> missing_;
};

// A language's table and the ids looked up through it.
template <class Symbols>
class GrammarTable {
 public:
  using Fill = void (*)(GrammarLookup&, Symbols&);
  GrammarTable(const TSLanguage* grammar, std::span<const GrammarUse> uses, Fill fill)
      : grammar_(grammar), uses_(uses) {
    GrammarLookup lookup(grammar, uses);
    fill(lookup, symbols_);
    missing_ = lookup.take_missing();
  }
  const TSLanguage* grammar() const { return grammar_; }
  std::span<const GrammarUse> uses() const { return uses_; }
  const Symbols& symbols() const { return symbols_; }
  // The names the fill looked up that are not in the table or not in the
  // grammar; empty when the table and the grammar agree.
  std::span<const std::string_view> missing() const { return missing_; }

 private:
  const TSLanguage* grammar_;
  std::span<const GrammarUse> uses_;
  Symbols symbols_{};
  std::vector<std::string_view> missing_;
};

}  // namespace vexlin::product
