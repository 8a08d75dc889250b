#include "core/extract/parser.h"

#include <gtest/gtest.h>

#include <chrono>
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
