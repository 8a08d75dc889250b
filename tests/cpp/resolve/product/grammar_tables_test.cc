// Every product language's table of node kinds and fields, held against the
// pinned grammar's own node-types.json: a grammar that renames a kind or
// moves a field fails here instead of extracting less. A new language adds
// its row to kLanguages.
#include <gtest/gtest.h>

#include <string>

#include "core/extract/language_spec.h"
#include "core/resolve/product/c/grammar.h"
#include "core/resolve/product/go/grammar.h"
#include "core/resolve/product/grammar_table.h"
#include "core/resolve/product/java/grammar.h"
#include "core/resolve/product/php/grammar.h"
#include "core/resolve/product/ruby/grammar.h"
#include "core/resolve/product/rust/grammar.h"
#include "tests/cpp/resolve/product/node_types.h"

namespace vexlin::product {
namespace {

// One row per language: uses holds the table's kinds and fields, missing holds the names the pass
// looked up outside that table, and node_types is the path of the grammar's JSON.
struct LanguageTable {
  const char* language;
  std::span<const GrammarUse> uses;
  std::span<const std::string_view> missing;
  const char* node_types;  // the build names the pinned grammar's file
};

// Each row takes uses() and missing() from the language's grammar_table(). The spans do not own
// their elements; they view storage held by that table.
std::vector<LanguageTable> languages() {
  return {
      {"go", go::grammar_table().uses(), go::grammar_table().missing(), VEXLIN_NODE_TYPES_GO},
      {"java", java::grammar_table().uses(), java::grammar_table().missing(),
       VEXLIN_NODE_TYPES_JAVA},
      {"rust", rust::grammar_table().uses(), rust::grammar_table().missing(),
       VEXLIN_NODE_TYPES_RUST},
      {"ruby", ruby::grammar_table().uses(), ruby::grammar_table().missing(),
       VEXLIN_NODE_TYPES_RUBY},
      {"c", c::grammar_table().uses(), c::grammar_table().missing(), VEXLIN_NODE_TYPES_C},
      {"php", php::grammar_table().uses(), php::grammar_table().missing(), VEXLIN_NODE_TYPES_PHP},
  };
}

// Reading more than 50 kinds catches a wrong or nearly empty file. A table with no uses would pass
// without checking anything, so it is refused.
TEST(GrammarTables, EveryKindAndFieldOfEachTableIsInItsGrammar) {
  for (const LanguageTable& t : languages()) {
    // Adds the language to every failure message from this iteration.
    SCOPED_TRACE(t.language);
    std::optional<testing_util::NodeTypes> types = testing_util::read_node_types(t.node_types);
    ASSERT_TRUE(types.has_value()) << "cannot read " << t.node_types;
    ASSERT_GT(types->size(), 50u);
    ASSERT_FALSE(t.uses.empty());
    for (const GrammarUse& use : t.uses) {
      auto it = types->find(std::string(use.kind));
      // An ASSERT failure returns from the whole test, so the languages after the failing one are
      // not checked.
      ASSERT_NE(it, types->end()) << "no node kind " << use.kind;
      if (!use.field.empty()) {
        // NodeTypes holds sets, so a count of 1 means the field is present.
        EXPECT_EQ(it->second.count(std::string(use.field)), 1u)
            << use.kind << " has no field " << use.field;
      }
    }
  }
}

TEST(GrammarTables, EachPassLooksUpNothingOutsideItsTable) {
  for (const LanguageTable& t : languages()) {
    // gtest evaluates the streamed message only on failure, so front() is reached only when
    // missing has at least one name.
    EXPECT_TRUE(t.missing.empty()) << t.language << ": " << t.missing.front();
  }
}

// kind and field give a nonzero id only for names that are both listed in kUses and present in the
// Go grammar; otherwise they return 0 and record the name.
TEST(GrammarTables, TheLookupRefusesNamesOutsideTheTableOrTheGrammar) {
  constexpr GrammarUse kUses[] = {{"source_file", ""}, {"no_such_kind", ""}, {"identifier", "x"}};
  GrammarLookup l(grammar_for(Language::kGo), kUses);
  EXPECT_NE(l.kind("source_file"), 0);
  // identifier is listed with field x, and the kind itself still resolves.
  EXPECT_NE(l.kind("identifier"), 0);
  EXPECT_EQ(l.kind("no_such_kind"), 0);          // listed, not in the grammar
  EXPECT_EQ(l.kind("function_declaration"), 0);  // in the grammar, not listed
  EXPECT_EQ(l.field("name"), 0);                 // in the grammar, not listed
  EXPECT_EQ(l.field("x"), 0);                    // listed, not in the grammar
  // The refused names come back in the order they were looked up.
  const std::vector<std::string_view> want = {"no_such_kind", "function_declaration", "name", "x"};
  EXPECT_EQ(l.take_missing(), want);
}

// The expected table shows what the reader keeps: the unnamed "," is dropped, b with no fields
// maps to an empty set, and input cut off mid-object gives no table.
TEST(GrammarTables, TheReaderSeesKindsAndFields) {
  std::optional<testing_util::NodeTypes> t = testing_util::NodeTypesReader(
                                                 R"([{"type": "a", "named": true, "fields": {"x":
  {"multiple": false, "types": [{"type": "b", "named": true}]}}, "children": {"types": []}},
  {"type": ",", "named": false}, {"type": "b", "named": true, "subtypes": []}])")
                                                 .read();
  ASSERT_TRUE(t.has_value());
  testing_util::NodeTypes want = {{"a", {"x"}}, {"b", {}}};
  EXPECT_EQ(*t, want);
  EXPECT_FALSE(testing_util::NodeTypesReader(R"([{"type": "a")").read().has_value());
}

}  // namespace
}  // namespace vexlin::product
