// The Java pass's table of node kinds and fields, held against the pinned
// grammar's own node-types.json.
#include "core/resolve/product/java/grammar.h"

#include <gtest/gtest.h>

#include "tests/cpp/resolve/product/node_types.h"

namespace vexlin::java {
namespace {

TEST(JavaGrammar, EveryKindAndFieldOfTheTableIsInTheGrammar) {
  // The build names the pinned grammar's file.
  std::optional<testing_util::NodeTypes> types =
      testing_util::read_node_types(VEXLIN_NODE_TYPES_JAVA);
  ASSERT_TRUE(types.has_value()) << "cannot read " << VEXLIN_NODE_TYPES_JAVA;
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

TEST(JavaGrammar, ThePassLooksUpNothingOutsideTheTable) {
  symbols();
  EXPECT_TRUE(lookups_missing().empty()) << lookups_missing().front();
}

}  // namespace
}  // namespace vexlin::java
