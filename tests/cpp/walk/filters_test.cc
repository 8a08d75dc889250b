// The walk's fixed tables: directory names, the file filter and the language
// table, in both modes.
#include "core/walk/filters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include "core/walk/walk.h"

namespace vexlin {
namespace {

// The names the walk must prune, typed from the rules rather than taken from
// the tables, so that a name dropped, misspelt or put in the wrong mode's
// table fails here.
const std::set<std::string_view> kMustPruneAlways = {".git",           ".hg",
                                                     ".svn",           ".worktrees",
                                                     ".idea",          ".vs",
                                                     ".vscode",        ".eclipse",
                                                     ".claude",        ".cache",
                                                     ".eggs",          ".env",
                                                     ".mypy_cache",    ".nox",
                                                     ".pytest_cache",  ".ruff_cache",
                                                     ".tox",           ".venv",
                                                     "__pycache__",    "env",
                                                     "htmlcov",        "site-packages",
                                                     "venv",           ".npm",
                                                     ".nyc_output",    ".pnpm-store",
                                                     ".yarn",          "bower_components",
                                                     "coverage",       "node_modules",
                                                     ".next",          ".nuxt",
                                                     ".svelte-kit",    ".angular",
                                                     ".turbo",         ".parcel-cache",
                                                     ".docusaurus",    ".expo",
                                                     "dist",           "obj",
                                                     "Pods",           "target",
                                                     "temp",           "tmp",
                                                     ".terraform",     ".serverless",
                                                     "bazel-bin",      "bazel-out",
                                                     "bazel-testlogs", ".cargo",
                                                     ".stack-work",    ".dart_tool",
                                                     "zig-cache",      "zig-out",
                                                     ".metals",        ".bloop",
                                                     ".bsp",           ".ccls-cache",
                                                     ".clangd",        "elm-stuff",
                                                     "_opam",          ".cpcache",
                                                     ".shadow-cljs",   ".vercel",
                                                     ".netlify",       ".qdrant_code_embeddings",
                                                     ".tmp",           "vendor"};
// Names pruned only in fast mode; the first test also requires that none of these appear in the
// always-pruned table.
const std::set<std::string_view> kMustPruneInFastMode = {
    "generated", "gen",           "auto-generated", "fixtures",     "testdata",    "test_data",
    "__tests__", "__mocks__",     "__snapshots__",  "__fixtures__", "__test__",    "docs",
    "doc",       "documentation", "examples",       "example",      "samples",     "sample",
    "assets",    "static",        "public",         "media",        "third_party", "thirdparty",
    "3rdparty",  "external",      "migrations",     "seeds",        "e2e",         "integration",
    "locale",    "locales",       "i18n",           "l10n",         "scripts",     "tools",
    "hack",      "bin",           "build",          "out"};

// Each table becomes a set. Set equality catches a missing, extra or misspelt name. A name listed
// twice collapses in the set, so the set ends up one smaller than the table and the size check
// fails. The loop then requires the two tables to share no name.
TEST(DirectoryFilter, ListsHoldExactlyTheRequiredNamesOnceAndDoNotOverlap) {
  std::set<std::string_view> always(always_pruned_directories().begin(),
                                    always_pruned_directories().end());
  std::set<std::string_view> fast(fast_pruned_directories().begin(),
                                  fast_pruned_directories().end());
  EXPECT_EQ(always, kMustPruneAlways);
  EXPECT_EQ(fast, kMustPruneInFastMode);
  EXPECT_EQ(always.size(), always_pruned_directories().size()) << "a name listed twice";
  EXPECT_EQ(fast.size(), fast_pruned_directories().size()) << "a name listed twice";
  for (std::string_view name : fast) EXPECT_FALSE(always.count(name)) << name;
}

// The second argument of keep_directory selects fast mode. Always-pruned names must go in both
// modes, while fast-only names are kept when it is false and pruned when it is true.
TEST(DirectoryFilter, EveryListedNamePrunesInItsModes) {
  for (std::string_view name : always_pruned_directories()) {
    EXPECT_FALSE(keep_directory(name, false)) << name;
    EXPECT_FALSE(keep_directory(name, true)) << name;
  }
  for (std::string_view name : fast_pruned_directories()) {
    EXPECT_TRUE(keep_directory(name, false)) << name;
    EXPECT_FALSE(keep_directory(name, true)) << name;
  }
}

// Near misses of listed names are kept in both modes: a different case, an added prefix or suffix,
// unlisted dot directories and the empty name. So matching is on the whole name and
// case-sensitive, and "test" or "tests" survive even though "__tests__" is listed.
TEST(DirectoryFilter, WholeNamesOnlyCaseSensitive) {
  for (const char* name : {"Node_Modules", "node_modules2", "xnode_modules", "test", "tests", "src",
                           "Docs", "docs2", ".github", ".jj", ""}) {
    EXPECT_TRUE(keep_directory(name, false)) << name;
    EXPECT_TRUE(keep_directory(name, true)) << name;
  }
}

// The expected is_skipped_file result for one path, without and with fast mode.
struct FileCase {
  const char* path;
  bool skipped_full;
  bool skipped_fast;
};

// Full mode skips only backups, compiled, binary, font and image files, while fast mode also skips
// minified, declaration, test, story, generated, mock, bundle, lock, licence and archive names.
// The later cases pin the edges. "a.test" survives because ".test." needs a dot after it.
// "dir.min.js/a.py" survives because only the last component is judged, and a non-UTF-8 name is
// never skipped even with a skipped suffix.
TEST(FileFilter, OrderedTestsInBothModes) {
  const FileCase cases[] = {
      {"a.py", false, false},
      {"src/app/a.py", false, false},
      {"a.py~", true, true},
      {"x.pyc", true, true},
      {"lib/x.so", true, true},
      {"logo.svg", true, true},
      {"font.woff2", true, true},
      {"jquery.min.js", false, true},
      {"index.d.ts", false, true},
      {"app.test.tsx", false, true},
      {"a.spec.js", false, true},
      {"button.stories.jsx", false, true},
      {"user_pb2.py", false, true},
      {"mock_client.py", false, true},
      {"client_mock.py", false, true},
      {"main.bundle.js", false, true},
      {"x.chunk.js", false, true},
      {"api.generated.ts", false, true},
      {"x_test_helpers.py", false, true},
      {"LICENSE", false, true},
      {"Cargo.lock", false, true},
      {"package-lock.json", false, true},
      {"configure", false, true},
      {"archive.tar.gz", false, true},
      {"app.js.map", false, true},
      {"license", false, false},          // case-sensitive
      {"Mock_client.py", false, false},   // case-sensitive
      {"test_app.py", false, false},      // no listed fragment
      {"a.test", false, false},           // ".test." needs the second dot
      {"dir.min.js/a.py", false, false},  // only the last component counts
      {"a.py/", false, false},
      {"", false, false},
      {"..", false, false},
      {"bad\xff.min.js", false, false},  // a name that is not UTF-8 is never skipped
  };
  // Each path is checked in both modes so that a rule put in the wrong mode fails.
  for (const FileCase& c : cases) {
    EXPECT_EQ(is_skipped_file(c.path, false), c.skipped_full) << c.path;
    EXPECT_EQ(is_skipped_file(c.path, true), c.skipped_fast) << c.path;
  }
}

// The extension is the text after the last dot of the last component, compared case-sensitively.
// "pkg/mod.test.py" and "..py" give Python, while ".py" has a leading dot only, so it names a
// hidden file with no extension. "a.tar.gz" is judged by "gz", and "dir.py/" drops its trailing
// separator and is read as "dir.py".
TEST(LanguageTable, ExtensionAfterTheLastDot) {
  const std::pair<const char*, std::optional<Language>> cases[] = {
      {"a.py", Language::kPython},
      {"a.js", Language::kJavaScript},
      {"a.jsx", Language::kJavaScript},
      {"a.mjs", Language::kJavaScript},
      {"a.cjs", Language::kJavaScript},
      {"a.ts", Language::kTypeScript},
      {"a.tsx", Language::kTsx},
      {"pkg/mod.test.py", Language::kPython},
      {"..py", Language::kPython},
      {"\xff\xfe.py", Language::kPython},  // invalid bytes before a valid extension
      {".eslintrc.js", Language::kJavaScript},
      {".py", std::nullopt},  // the only dot starts the name
      {"App.PY", std::nullopt},
      {"stubs.pyi", std::nullopt},
      {"mod.mts", std::nullopt},
      {"mod.cts", std::nullopt},
      {"a.tar.gz", std::nullopt},
      {"Makefile", std::nullopt},
      {"a.", std::nullopt},
      {"a.p\xff", std::nullopt},
      {"py", std::nullopt},
      {"dir.py/", Language::kPython},  // trailing separators are not a component
      {"", std::nullopt},
  };
  // This uses the one-argument form of detect_language, unlike the test below.
  for (const auto& [path, language] : cases) EXPECT_EQ(detect_language(path), language) << path;
}

// The product's walk takes every language vexlin_py's takes, and more; the
// engine's walk takes none of the others.
TEST(LanguageTable, ProductLanguagesOnlyInTheProductsWalk) {
  // Each entry is (path, language in the engine walk, language in the product walk). Go, Rust and
  // Ruby appear only in the product column. "a.GO" is unknown to both because the comparison is
  // case-sensitive, and "go" has no dot at all.
  const std::tuple<const char*, std::optional<Language>, std::optional<Language>> cases[] = {
      // path, engine walk, product walk
      {"a.py", Language::kPython, Language::kPython}, {"a.tsx", Language::kTsx, Language::kTsx},
      {"cmd/main.go", std::nullopt, Language::kGo},   {"a_test.go", std::nullopt, Language::kGo},
      {"a.GO", std::nullopt, std::nullopt},           {"go", std::nullopt, std::nullopt},
      {"src/lib.rs", std::nullopt, Language::kRust},  {"lib/a.rb", std::nullopt, Language::kRuby},
  };
  for (const auto& [path, engine, product] : cases) {
    EXPECT_EQ(detect_language(path, WalkLanguages::kEngine), engine) << path;
    EXPECT_EQ(detect_language(path, WalkLanguages::kProduct), product) << path;
  }
}

// Trailing and doubled separators and "." components are dropped before the last component is
// taken. ".." is not resolved, so "a/.." gives an empty name rather than a parent.
TEST(FileName, LastNormalComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.py", "b.py"}, {"b.py", "b.py"}, {"a/b/", "b"}, {"a/.", "a"}, {"./a", "a"},
      {"/", ""},          {"", ""},         {".", ""},     {"a/..", ""}, {"a//b", "b"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

}  // namespace
}  // namespace vexlin
