// Cases from the fuzz harness tests/fuzz/ignore_rules_fuzz.cc, which compares
// wildmatch with a reference matcher whose POSIX classes were read off real
// git. Expected values were checked with `git check-ignore --no-index` (git 2.39).
#include <gtest/gtest.h>

#include <string>

#include "core/walk/gitignore.h"
#include "core/walk/wildmatch.h"

namespace vexlin {
namespace {

struct WildCase {
  const char* pattern;
  std::string text;
  bool pathname;
  bool matches;
};

// --- Former bugs ---

// [[:space:]] used C's isspace and took vertical tab and form feed; git's
// class holds only space, tab, newline and carriage return.
TEST(WildmatchFormerBugs, SpaceClassIsGitsNotCs) {
  const WildCase cases[] = {
      {"x[[:space:]]y", "x y", true, true},    {"x[[:space:]]y", "x\ty", true, true},
      {"x[[:space:]]y", "x\ny", true, true},   {"x[[:space:]]y", "x\ry", true, true},
      {"x[[:space:]]y", "x\vy", true, false},  {"x[[:space:]]y", "x\fy", true, false},
      {"x[![:space:]]y", "x\vy", false, true}, {"x[^[:space:]]y", "x\fy", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildmatch(c.pattern, c.text.c_str(), c.pathname), c.matches)
        << c.pattern << " against " << ::testing::PrintToString(c.text);
  }
  // The same through an ignore file, as the walk uses it.
  IgnoreRules rules = IgnoreRules::parse("x[[:space:]]y\n");
  EXPECT_TRUE(rules.match("x\ty", 3, 0, false).ignored());
  EXPECT_FALSE(rules.match("x\vy", 3, 0, false).decided());
}

}  // namespace
}  // namespace vexlin
