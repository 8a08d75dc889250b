// Module specifiers to files as Node and TypeScript find them, with the
// tsconfig.json rules (paths, baseUrl, extends) read from their text.
#include "core/resolve/product/javascript/module_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace vexlin::javascript {
namespace {

const std::vector<std::string_view> kFiles = {
    "src/app.ts",               // 0
    "src/lib/index.ts",         // 1
    "src/lib/util.ts",          // 2
    "src/old.js",               // 3
    "packages/a/src/index.ts",  // 4
    "web/comp/index.tsx",       // 5
    "web/main.mjs",             // 6
    "src/lib/util.js",          // 7: compiled output beside its source
    "src/lib/only.js",          // 8
};

std::map<std::string, std::string> configs_on_disk() {
  return {
      {"tsconfig.base.json",
       R"({ "compilerOptions": { "paths": { "@pkg/*": ["packages/*/src"] } } })"},
  };
}

ModulePaths paths() {
  const auto disk = configs_on_disk();
  ModulePaths::ReadFile read = [&disk](const std::string& rel) -> std::optional<std::string> {
    auto it = disk.find(rel);
    if (it == disk.end()) return std::nullopt;
    return it->second;
  };
  std::unordered_map<std::string, ModuleConfig> configs;
  configs.emplace("", ModulePaths::parse_config(R"({
      // a comment, and trailing commas
      "extends": "./tsconfig.base",
      "compilerOptions": { "baseUrl": "src", },
    })",
                                                "", read));
  return ModulePaths(kFiles, std::move(configs));
}

TEST(JavaScriptModulePaths, RelativeIndexExtensionsAndConfig) {
  const ModulePaths p = paths();
  struct Case {
    uint32_t importer;
    std::string_view spec;
    std::optional<uint32_t> file;
  };
  const Case cases[] = {
      {0, "./lib", 1},          // a folder's index
      {0, "./lib/util", 2},     // .ts before .js
      {0, "./lib/util.js", 2},  // the source before its output
      {3, "./lib/util.js", 2},
      {0, "./lib/only.js", 8},
      {0, "./old", 3},                // TypeScript importing JavaScript
      {6, "./comp", 5},               // index.tsx
      {6, "../src/lib/index.js", 1},  // a .js specifier for its .ts source
      {0, "@pkg/a", 4},               // paths from the extended config
      {0, "lib/util", 2},             // baseUrl
      {0, "lodash", std::nullopt},    // a package
      {0, "../../outside", std::nullopt},
      {0, "./missing", std::nullopt},
      {0, "node:fs", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(p.resolve(c.importer, c.spec), c.file) << c.spec;
}

TEST(JavaScriptModulePaths, WithoutAConfigBareNamesArePackages) {
  const ModulePaths p(kFiles, {});
  EXPECT_EQ(p.resolve(0, "lib/util"), std::nullopt);
  EXPECT_EQ(p.resolve(0, "./lib/util"), 2u);
}

TEST(JavaScriptModulePaths, AFolderWithAPackageJsonNamesItsMain) {
  // packages/a/package.json says "main": "src/index.js"; its index.ts is
  // the source.
  const ModulePaths p(kFiles, {}, {{"packages/a", "packages/a/src/index.js"}, {"src", "src"}});
  EXPECT_EQ(p.resolve(0, "../packages/a"), 4u);
  EXPECT_EQ(p.resolve(0, "../packages/a/"), 4u);
  EXPECT_EQ(p.resolve(2, ".."), std::nullopt);  // a main naming its own folder
  EXPECT_EQ(p.resolve(0, "lodash"), std::nullopt);
}

}  // namespace
}  // namespace vexlin::javascript
