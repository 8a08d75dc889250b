// C includes and the facts' encoding: where an include is found (and where
// it must not be), the -I folders of a compile_commands.json, and facts that
// survive their bytes and refuse damaged ones. How calls bind is held
// against libclang by the Python tests.
#include "core/resolve/product/c/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/extract/parser.h"
#include "core/resolve/product/c/facts_pass.h"

namespace vexlin::c {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // rel_path, source

Binder binder_of(const Files& files, std::vector<std::string> include_dirs) {
  std::vector<Facts> facts;
  std::vector<std::string_view> paths;
  for (const auto& [path, source] : files) {
    Result<TreePtr> tree = parse_source(source, Language::kC, path);
    EXPECT_TRUE(tree.ok());
    std::vector<Definition> defs;
    facts.push_back(read_file(ts_tree_root_node(tree->get()), source, path, "proj", defs));
    paths.push_back(path);
  }
  return Binder(std::move(facts), paths, std::move(include_dirs));
}

TEST(CIncludes, FoundBesideTheFileThenInTheIncludeFoldersThenByTheOneSuffix) {
  const Files files = {
      {"src/a.c",
       "#include \"a.h\"\n#include \"util/u.h\"\n#include <api.h>\n#include \"../src/a.h\"\n"},
      {"src/b.c", "#include <a.h>\n#include \"../../up.h\"\n#include \"dup.h\"\n"},
      {"src/a.h", ""},
      {"include/a.h", ""},
      {"include/api.h", ""},
      {"lib/util/u.h", ""},
      {"x/dup.h", ""},
      {"y/dup.h", ""},
  };
  Binder b = binder_of(files, {"include"});
  // "a.h" beside the file wins over include/a.h; <api.h> from include/;
  // "util/u.h" by the one path ending with it; "../src/a.h" is a.h again.
  EXPECT_EQ(b.includes(0), (std::vector<uint32_t>{2, 5, 4, 2}));
  // <a.h> is never looked for beside the file; a path above the top and a
  // suffix two files end with find nothing.
  EXPECT_EQ(b.includes(1), (std::vector<uint32_t>{3}));
  EXPECT_EQ(b.translation_unit(0), (std::vector<uint32_t>{0, 2, 4, 5}));
}

TEST(CIncludes, TheIncludeFoldersOfCompileCommands) {
  const std::string json = R"([
    {"directory": "/r/build", "file": "../a.c",
     "command": "cc -I../inc -I /r/third/x -isystem /r/sys -DX=\"-Ino\" -c ../a.c"},
    {"arguments": ["cc", "-I", "gen", "-I/elsewhere/inc", "-I/r", "a.c"],
     "directory": "/r"},
    {"directory": "/r", "command": "cc -I../outside -Iinc a.c"}
  ])";
  EXPECT_EQ(Binder::compile_commands_dirs(json, "/r/"),
            (std::vector<std::string>{"inc", "third/x", "gen", ""}));
  EXPECT_TRUE(Binder::compile_commands_dirs("not json", "/r/").empty());
}

TEST(CIncludes, PathsAreNormalized) {
  EXPECT_EQ(normalize_path("a/./b/../c"), std::optional<std::string>("a/c"));
  EXPECT_EQ(normalize_path("a//b/"), std::optional<std::string>("a/b"));
  EXPECT_EQ(normalize_path("a/../.."), std::nullopt);
}

TEST(CFacts, ReadAndSurviveTheirEncoding) {
  const std::string source =
      "#include \"x.h\"\n"
      "#include <stdio.h>\n"
      "#define M(a) a\n"
      "static int f(int);\n"
      "int (*hook)(int);\n"
      "int f(int n) { int g = 0; return g(n) + h(n) + M(n) + hook(n); }\n"
      "char *h(int n) { return f(n); }\n";
  Result<TreePtr> tree = parse_source(source, Language::kC, "a.c");
  ASSERT_TRUE(tree.ok());
  std::vector<Definition> defs;
  const Facts f = read_file(ts_tree_root_node(tree->get()), source, "a.c", "proj", defs);
  EXPECT_EQ(f.includes, (std::vector<Include>{{"x.h", false}, {"stdio.h", true}}));
  ASSERT_EQ(f.functions.size(), 2u);
  // f is static through its prototype; h is not.
  EXPECT_EQ(f.functions[0], (Function{"f", "proj::a.c::f", true}));
  EXPECT_EQ(f.functions[1], (Function{"h", "proj::a.c::h", false}));
  EXPECT_EQ(f.declared, (std::vector<std::string>{"f"}));
  EXPECT_EQ(f.hidden, (std::vector<std::string>{"M", "hook"}));
  // g is a local: its call is no call of a function.
  EXPECT_EQ(f.calls, (std::vector<Call>{{0, 6, "h"}, {0, 6, "M"}, {0, 6, "hook"}, {1, 7, "f"}}));

  const std::string bytes = encode_facts(f);
  Result<Facts> back = decode_facts(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, f);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_facts(bytes.substr(0, cut)).ok()) << cut;
  }
  std::string bad = bytes;
  bad[bytes.size() - 1 - 8 - 4 - 4] = 9;  // the last call's caller: no such function
  EXPECT_FALSE(decode_facts(bad).ok());
}

}  // namespace
}  // namespace vexlin::c
