// The Rust module tree: which file a `mod x;` names and which crate a file
// belongs to, as rustc finds them (a crate root's and a mod.rs's modules
// beside them, any other file's in a folder of its own name; inline modules
// add folders; both candidates present is an error, and then no file), and
// the facts' codec refusing damaged bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/extract/parser.h"
#include "core/resolve/product/rust/binding.h"
#include "core/resolve/product/rust/facts_pass.h"

namespace vexlin::rust {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // rel_path, source

std::vector<Facts> read_all(const Files& files, std::vector<std::string_view>& paths) {
  std::vector<Facts> facts;
  for (const auto& [path, source] : files) {
    Result<TreePtr> tree = parse_source(source, Language::kRust, path);
    EXPECT_TRUE(tree.ok());
    std::vector<Definition> defs;
    facts.push_back(read_file(ts_tree_root_node(tree->get()), source, path, "proj", defs));
    paths.push_back(path);
  }
  return facts;
}

TEST(RustModuleTree, FilesTakeTheModulePathsRustcGivesThem) {
  const Files files = {
      {"src/lib.rs", "pub mod a;\nmod b;\nmod inl { pub mod deep; }\nmod both;\n"},
      {"src/a.rs", "mod child;\n"},
      {"src/a/child.rs", ""},
      {"src/b/mod.rs", "mod sib;\n"},
      {"src/b/sib.rs", ""},
      {"src/inl/deep.rs", ""},
      {"src/both.rs", ""},
      {"src/both/mod.rs", ""},
      {"src/bin/tool.rs", "mod helper;\n"},
      {"src/bin/helper.rs", ""},
      {"src/stray.rs", ""},
      {"tests/it.rs", "mod common;\n"},
      {"tests/common/mod.rs", ""},
  };
  // src/bin/helper.rs is a binary of its own (Cargo takes every file of
  // src/bin), not the module `mod helper;` names.
  const std::vector<std::string> want = {
      "crate", "crate::a", "crate::a::child", "crate::b", "crate::b::sib", "crate::inl::deep", "",
      "",      "crate",    "crate",           "",         "crate",         "crate::common",
  };
  std::vector<std::string_view> paths;
  Binder binder(read_all(files, paths), paths, "proj");
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(binder.module_path(static_cast<uint32_t>(i)), want[i]) << files[i].first;
  }
}

TEST(RustFacts, RoundTripAndDamage) {
  const Files files = {
      {"src/lib.rs",
       "mod m { pub fn f() -> Self {} }\nuse m::{f as g, *};\n"
       "struct S;\nimpl S { fn new() -> Self { S } fn go(&self) { self.x(); g(); } }\n"}};
  std::vector<std::string_view> paths;
  const Facts facts = read_all(files, paths)[0];
  ASSERT_EQ(facts.modules.size(), 2u);
  ASSERT_EQ(facts.uses.size(), 2u);
  ASSERT_EQ(facts.calls.size(), 2u);
  EXPECT_EQ(facts.calls[0].receiver_type, "S");
  const std::string bytes = encode_facts(facts);
  Result<Facts> back = decode_facts(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, facts);
  // Every shorter prefix, and a longer tail, is damage.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decode_facts(std::string_view(bytes).substr(0, n)).ok()) << n;
  }
  EXPECT_FALSE(decode_facts(bytes + "x").ok());
  // An index out of range: the first item's module.
  Facts bad = facts;
  bad.items[0].module = 7;
  EXPECT_FALSE(decode_facts(encode_facts(bad)).ok());
}

}  // namespace
}  // namespace vexlin::rust
