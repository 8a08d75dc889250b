/*
 * Decides what a walk reads: which directory names it prunes, which files it skips, and which
 * language a file's extension maps to. Every list is a fixed table matched exactly, by suffix or
 * by substring, and a second set of lists applies only when the fast flag is true. file_name_of
 * reduces a path to its last real component, and both is_skipped_file and detect_language start
 * from that name.
 */
#include "core/walk/filters.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/base/text.h"
#include "core/walk/walk.h"

namespace vexlin {
namespace {

// Pruned in both modes, compared byte for byte with the bare directory name passed to
// keep_directory, so case matters.
constexpr std::array<std::string_view, 68> kAlwaysPruned = {
    ".git",           ".hg",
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
    ".tmp",           "vendor",
};

// Pruned only when fast is true, on top of kAlwaysPruned.
constexpr std::array<std::string_view, 40> kFastPruned = {
    "generated", "gen",           "auto-generated", "fixtures",     "testdata",    "test_data",
    "__tests__", "__mocks__",     "__snapshots__",  "__fixtures__", "__test__",    "docs",
    "doc",       "documentation", "examples",       "example",      "samples",     "sample",
    "assets",    "static",        "public",         "media",        "third_party", "thirdparty",
    "3rdparty",  "external",      "migrations",     "seeds",        "e2e",         "integration",
    "locale",    "locales",       "i18n",           "l10n",         "scripts",     "tools",
    "hack",      "bin",           "build",          "out",
};

// Binary, compiled and editor-backup files, skipped in both modes.
constexpr std::array<std::string_view, 31> kAlwaysSkippedSuffixes = {
    "~",       ".tmp",     ".pyc",  ".pyo",   ".o",    ".a",   ".so",  ".db",
    ".dll",    ".class",   ".png",  ".jpg",   ".jpeg", ".gif", ".ico", ".bmp",
    ".svg",    ".tiff",    ".webp", ".wasm",  ".node", ".exe", ".bin", ".dat",
    ".sqlite", ".sqlite3", ".woff", ".woff2", ".ttf",  ".eot", ".otf",
};

// Tested with ends_with on the whole file name, so ".min.js" catches "app.min.js" while other
// ".js" files pass, and ".out" also catches "a.out".
constexpr std::array<std::string_view, 47> kFastSkippedSuffixes = {
    ".zip", ".tar",  ".gz",       ".bz2",  ".xz",  ".rar",    ".7z",      ".jar",
    ".war", ".ear",  ".mp3",      ".mp4",  ".avi", ".mov",    ".wav",     ".flac",
    ".ogg", ".mkv",  ".webm",     ".pdf",  ".doc", ".docx",   ".xls",     ".xlsx",
    ".ppt", ".pptx", ".odt",      ".ods",  ".map", ".min.js", ".min.css", ".pem",
    ".crt", ".key",  ".cer",      ".p12",  ".pb",  ".avro",   ".parquet", ".beam",
    ".elc", ".rlib", ".coverage", ".prof", ".out", ".patch",  ".diff",
};

// Whole file names, exact and case-sensitive: "license" is not matched.
constexpr std::array<std::string_view, 34> kFastSkippedNames = {
    "LICENSE",        "LICENSE.txt",     "LICENSE.md",   "LICENSE-MIT",   "LICENSE-APACHE",
    "LICENCE",        "LICENCE.txt",     "LICENCE.md",   "CHANGELOG",     "CHANGELOG.md",
    "CHANGES.md",     "HISTORY",         "HISTORY.md",   "AUTHORS",       "AUTHORS.md",
    "CONTRIBUTORS",   "CONTRIBUTORS.md", "CODEOWNERS",   "go.sum",        "yarn.lock",
    "pnpm-lock.yaml", "Pipfile.lock",    "poetry.lock",  "Gemfile.lock",  "Cargo.lock",
    "mix.lock",       "flake.lock",      "pubspec.lock", "composer.lock", "package-lock.json",
    "configure",      "Makefile.in",     "config.guess", "config.sub",
};

// Generated, bundled, mock, story and test files, fast mode only.
constexpr std::array<std::string_view, 15> kFastSkippedFragments = {
    ".d.ts",   ".bundle.",       ".chunk.",     ".generated.", ".pb.go",
    "_pb2.py", ".pb2.py",        "_grpc.pb.go", "_string.go",  "mock_",
    "_mock.",  "_test_helpers.", ".stories.",   ".spec.",      ".test.",
};

// Every language a walk can take, by file extension. A language only the
// product's rules read is taken by the product's walk alone, so vexlin_py's
// walk (and every database it writes) stays as it was.
struct LanguageExtension {
  // Without the dot; compared case-sensitively with the text after the name's last dot.
  std::string_view extension;
  Language language;
  // Which walk setting takes this extension; kEngine entries are taken under any setting.
  WalkLanguages walk;
};
// Each extension appears once, so the first match is the only one.
constexpr std::array<LanguageExtension, 14> kLanguageExtensions = {{
    {"py", Language::kPython, WalkLanguages::kEngine},
    {"js", Language::kJavaScript, WalkLanguages::kEngine},
    {"jsx", Language::kJavaScript, WalkLanguages::kEngine},
    {"mjs", Language::kJavaScript, WalkLanguages::kEngine},
    {"cjs", Language::kJavaScript, WalkLanguages::kEngine},
    {"ts", Language::kTypeScript, WalkLanguages::kEngine},
    {"tsx", Language::kTsx, WalkLanguages::kEngine},
    {"go", Language::kGo, WalkLanguages::kProduct},
    {"java", Language::kJava, WalkLanguages::kProduct},
    {"rs", Language::kRust, WalkLanguages::kProduct},
    {"rb", Language::kRuby, WalkLanguages::kProduct},
    // Headers are taken as C: the product reads no C++.
    {"c", Language::kC, WalkLanguages::kProduct},
    {"h", Language::kC, WalkLanguages::kProduct},
    {"php", Language::kPhp, WalkLanguages::kProduct},
}};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

template <size_t N>
bool ends_with_any(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view s) { return name.ends_with(s); });
}

// A match anywhere in the name, so "mock_" also matches "unmock_x.py".
template <size_t N>
bool contains_any(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view s) { return name.find(s) != std::string_view::npos; });
}

}  // namespace

// The spans view static arrays and stay valid for the whole program.
std::span<const std::string_view> always_pruned_directories() { return kAlwaysPruned; }
std::span<const std::string_view> fast_pruned_directories() { return kFastPruned; }

// Traced: "a/b/" drops the empty last component and gives "b"; "a/." gives "a"; ".", "..", "a/..",
// "/" and "" give an empty name.
std::string_view file_name_of(std::string_view path) {
  while (!path.empty()) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    // Empty components and a "." after a slash are stripped and the rest is tried again.
    if (last.empty() || (last == "." && slash != std::string_view::npos)) {
      path = rest;
      continue;
    }
    // A bare "." or any ".." yields no name rather than a parent's.
    if (last == "." || last == "..") return {};
    return last;
  }
  return {};
}

bool keep_directory(std::string_view name, bool fast) {
  if (contains(kAlwaysPruned, name)) return false;
  if (fast && contains(kFastPruned, name)) return false;
  return true;
}

bool is_skipped_file(std::string_view path, bool fast) {
  std::string_view name = file_name_of(path);
  // Without a usable name the file is not skipped here.
  if (name.empty() || !is_valid_utf8(name)) return false;
  if (ends_with_any(kAlwaysSkippedSuffixes, name)) return true;
  if (!fast) return false;
  // Fast mode tries suffixes, then whole names, then fragments anywhere in the name.
  return ends_with_any(kFastSkippedSuffixes, name) || contains(kFastSkippedNames, name) ||
         contains_any(kFastSkippedFragments, name);
}

std::optional<Language> detect_language(std::string_view path, WalkLanguages languages) {
  std::string_view name = file_name_of(path);
  size_t dot = name.rfind('.');
  // No dot or only a leading one (".bashrc") gives no language; "foo." leaves an empty extension
  // that matches nothing; "x.tar.gz" is tried as "gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (const LanguageExtension& e : kLanguageExtensions) {
    if (e.extension != ext) continue;
    // A product-only extension under any other setting ends the search with no language: "main.go"
    // under kEngine gives nullopt.
    if (e.walk == WalkLanguages::kProduct && languages != WalkLanguages::kProduct) break;
    return e.language;
  }
  return std::nullopt;
}

}  // namespace vexlin
