// The Go pass's table of node kinds and fields, held against the pinned
// grammar's own node-types.json: a grammar that renames a kind or moves a
// field fails here instead of extracting less.
#include "core/resolve/product/go/grammar.h"

#include <gtest/gtest.h>

#include "tests/cpp/resolve/product/node_types.h"

namespace vexlin::go {
namespace {

TEST(GoGrammar, EveryKindAndFieldOfTheTableIsInTheGrammar) {
  // The build names the pinned grammar's file.
  std::optional<testing_util::NodeTypes> types =
      testing_util::read_node_types(VEXLIN_NODE_TYPES_GO);
  ASSERT_TRUE(types.has_value()) << "cannot read " << VEXLIN_NODE_TYPES_GO;
  ASSERT_GT(types->size(), 50u);
  for (const GrammarUse& use : grammar_uses()) {
    auto it = types->find(std::string(use.kind));
    ASSERT_NE(it, types->end()) << "no node kind " << use.kind;
    if (!use.field.empty()) {
      EXPECT_EQ(it->second.count(std::string(use.field)), 1u)
          << use.kind << " has no field " << use.field;
    }
  }
}

TEST(GoGrammar, ThePassLooksUpNothingOutsideTheTable) {
  symbols();
  EXPECT_TRUE(lookups_missing().empty()) << lookups_missing().front();
}

TEST(GoGrammar, TheReaderSeesKindsAndFields) {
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
}  // namespace vexlin::go
