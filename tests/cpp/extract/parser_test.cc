#include "core/extract/parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/extract/extract.h"

namespace vexlin {
namespace {

TEST(Parser, AnExhaustedBudgetIsAParseErrorNamingTheFile) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "def f" + std::to_string(i) + "(a, b): return a + b\n";
  Result<TreePtr> tree =
      parse_source_within(text, Language::kPython, "pkg/slow.py", std::chrono::nanoseconds(0));
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().display(), "Parse error: timed out parsing pkg/slow.py");
  // The ordinary budget is ample for the same text.
  EXPECT_TRUE(parse_source(text, Language::kPython, "pkg/slow.py").ok());
}

// A 159-byte TSX input on which the grammar backtracks for many seconds
// (found by the fuzzer).
std::string known_slow_tsx() {
  const char* root = std::getenv("VEXLIN_SOURCE_DIR");
  std::ifstream in(
      std::string(root ? root : ".") + "/tests/fuzz/known_slow/extract_tsx_10s_parse.tsx.input",
      std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Former bug: one such file failed the whole index run after ten seconds.
TEST(ParseBounded, ASlowFileGivesNoTreeAndSpendsTheSharedAllowance) {
  const std::string slow = known_slow_tsx();
  ASSERT_EQ(slow.size(), 159u);
  ParseAllowance allowance(ParseAllowance::kSlice * 3);
  Result<std::optional<TreePtr>> tree = parse_source_bounded(slow, Language::kTsx, allowance);
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_FALSE(tree->has_value());
  EXPECT_FALSE(allowance.borrow_slice());  // it borrowed all there was
  // An ordinary file needs nothing beyond its own share.
  Result<std::optional<TreePtr>> fine =
      parse_source_bounded("def f(a):\n    return a\n", Language::kPython, allowance);
  ASSERT_TRUE(fine.ok());
  EXPECT_TRUE(fine->has_value());
}

TEST(ParseBounded, TheAllowanceHandsOutWholeSlicesUntilSpent) {
  ParseAllowance allowance(ParseAllowance::kSlice * 5 / 2);
  EXPECT_TRUE(allowance.borrow_slice());
  EXPECT_TRUE(allowance.borrow_slice());
  EXPECT_FALSE(allowance.borrow_slice());
  EXPECT_FALSE(allowance.borrow_slice());
  // The share grows with the text, so large ordinary files need no loan.
  EXPECT_LT(own_parse_share(0), own_parse_share(1 << 20));
}

// The plain TypeScript grammar turns JSX into error trees; .tsx files use the
// TSX grammar.
TEST(Parser, TsxFilesUseTheTsxGrammar) {
  const std::string text =
      "export function App({ items }: Props) {\n"
      "  return <ul className=\"x\">{items.map((i) => <li key={i}>{i}</li>)}</ul>;\n"
      "}\n";
  Result<TreePtr> tsx = parse_source(text, Language::kTsx, "App.tsx");
  ASSERT_TRUE(tsx.ok());
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tsx->get())));
  Result<TreePtr> ts = parse_source(text, Language::kTypeScript, "App.ts");
  ASSERT_TRUE(ts.ok());
  EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(ts->get())));
  // TypeScript-only syntax that the TSX grammar reads differently stays with
  // .ts files: an angle-bracket cast.
  Result<TreePtr> cast = parse_source("let n = <number>x;\n", Language::kTypeScript, "c.ts");
  ASSERT_TRUE(cast.ok());
  EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(cast->get())));
}

TEST(Parser, EmptyTextParses) {
  for (Language language :
       {Language::kPython, Language::kJavaScript, Language::kTypeScript, Language::kTsx}) {
    Result<FileExtraction> x = extract_file("", "e", "P", language);
    ASSERT_TRUE(x.ok());
    EXPECT_TRUE(x->definitions.empty() && x->calls.empty() && x->imports.empty());
  }
}

}  // namespace
}  // namespace vexlin
