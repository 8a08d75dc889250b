/*
 * Checks how names reduce to a similarity key and how link_similar_names joins definitions that
 * share a key. The key drops a case-sensitive "test_" prefix and "_test" suffix, then fully
 * lower-cases what remains. The linking tests build graphs through GraphFixture and read back the
 * kSimilarTo edges as (source, target) id pairs.
 */
#include "core/enrich/similarity.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "graph_fixture.h"

namespace vexlin {
namespace {

using testing_support::GraphFixture;

// Worked example: "test__test" first loses "test_" to leave "_test", which is then exactly the
// suffix, so the key is empty.
TEST(SimilarityKey, Table) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"test_parse", "parse"},
      {"parse_test", "parse"},
      {"Parse", "parse"},
      {"PARSE", "parse"},
      {"test_parse_test", "parse"},
      {"test_x", "x"},
      {"test_test", "test"},  // what remains is 4 bytes: the suffix stays
      {"test", "test"},
      {"Test", "test"},
      {"_test", ""},
      {"test__test", ""},
      {"TEST_parse", "test_parse"},      // the prefix is case-sensitive
      {"İstanbul", "i\xcc\x87stanbul"},  // full lower-casing, one-to-many
      {"ΟΔΟΣ", "οδος"},                  // final sigma (8 bytes)
      {"__init__", "__init__"},
  };
  for (const Case& c : cases) EXPECT_EQ(similarity_key(c.name), c.key) << c.name;
}

using Pairs = std::set<std::pair<uint64_t, uint64_t>>;

std::string numbered(const char* stem, size_t i) {
  std::string s = stem;
  s += std::to_string(i);
  s += ".py";
  return s;
}

Pairs similar_pairs(const GraphFixture& f) {
  Pairs out;
  // Each similarity edge must carry no confidence and no properties; the set makes the comparison
  // ignore edge order.
  for (const Edge* e : f.edges_of(EdgeType::kSimilarTo)) {
    EXPECT_FALSE(e->confidence.has_value());
    EXPECT_TRUE(e->properties.empty());
    out.emplace(e->source_id, e->target_id);
  }
  return out;
}

// Only definitions in different files are joined, and the class node named "parse" appears in no
// pair. Two absent paths count as the same file, so the two orphans stay unjoined with each other
// but both join o.py.
TEST(LinkSimilarNames, JoinsAcrossFilesOnly) {
  GraphFixture f;
  uint64_t test_parse = f.function("test_parse", "tests/test_parser.py");
  uint64_t parse = f.function("parse", "parser.py");
  uint64_t run_a = f.def(NodeLabel::kMethod, "Run", "a.py");
  uint64_t run_b = f.def(NodeLabel::kMethod, "run", "b.py");
  f.function("load", "c.py");
  f.function("load", "c.py");  // same file: not joined
  f.graph.add_node(make_node(NodeLabel::kClass, "parse", "p::parser.py::Parse", "x.py", 1, 1));
  uint64_t test = f.function("test", "t1.py");
  uint64_t test_test = f.function("test_test", "t2.py");
  uint64_t nopath_a = f.function("orphan", std::nullopt);
  f.function("orphan", std::nullopt);  // two absent paths are equal
  uint64_t orphan_c = f.function("orphan", "o.py");
  link_similar_names(f.graph);
  // The source is always the earlier node; "nopath_a + 1" relies on the fixture handing out
  // consecutive ids.
  EXPECT_EQ(similar_pairs(f), (Pairs{{test_parse, parse},
                                     {run_a, run_b},
                                     {test, test_test},
                                     {nopath_a, orphan_c},
                                     {nopath_a + 1, orphan_c}}));
}

// A group of n definitions in n files yields every pair once, n(n-1)/2 edges, e.g. 17 gives 136.
// The unique_ names share no key and add nothing.
TEST(LinkSimilarNames, GroupAcrossNFilesYieldsAllPairsInNodeOrder) {
  for (size_t n : {2u, 3u, 17u, 200u}) {
    GraphFixture f;
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < n; ++i) {
      // Alternate spellings: all share the key "main".
      const char* name = i % 3 == 0 ? "main" : (i % 3 == 1 ? "MAIN" : "test_main");
      ids.push_back(f.function(name, numbered("m", i)));
      f.function(numbered("unique_", i), numbered("m", i));
    }
    link_similar_names(f.graph);
    auto edges = f.edges_of(EdgeType::kSimilarTo);
    ASSERT_EQ(edges.size(), n * (n - 1) / 2) << n;
    Pairs expected;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) expected.emplace(ids[i], ids[j]);
    }
    EXPECT_EQ(similar_pairs(f), expected) << n;
  }
}

TEST(LinkSimilarNames, MixedFilesSubtractSameFilePairs) {
  // Group "close": 3 in a.py, 2 in b.py, 1 without a path: 15 pairs minus
  // 3 (inside a.py) minus 1 (inside b.py).
  GraphFixture f;
  for (const char* rel : {"a.py", "b.py", "a.py", "b.py", "a.py"}) f.function("close", rel);
  f.function("close", std::nullopt);
  f.function("other", "a.py");
  link_similar_names(f.graph);
  // Six nodes give 15 pairs; removing the 3 pairs inside a.py and the 1 inside b.py leaves 11.
  EXPECT_EQ(f.edges_of(EdgeType::kSimilarTo).size(), 11u);
}

TEST(LinkSimilarNames, RunningTwiceAddsNothing) {
  GraphFixture f;
  f.function("main", "a.py");
  f.function("main", "b.py");
  link_similar_names(f.graph);
  link_similar_names(f.graph);
  // A second run must not duplicate the one edge.
  EXPECT_EQ(f.graph.edge_count(), 1u);
}

}  // namespace
}  // namespace vexlin
