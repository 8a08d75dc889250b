// SourceFile: one file taken by the repository walk. The walk's result is a
// list of these sorted by rel_path bytes; that order is the order of every
// per-file stage of an index run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlin {

// Stored in the update state (a u8): never renumber. The first four are the
// languages of vexlin_py's walk; the others only the product's walk takes.
enum class Language : uint8_t {
  kPython = 0,
  kJavaScript = 1,
  kTypeScript = 2,
  kTsx = 3,
  kGo = 4,
  kJava = 5,
  kRust = 6,
  kRuby = 7,
  kC = 8,
  kPhp = 9,
};
inline constexpr Language kLastLanguage = Language::kPhp;

// Which languages a walk takes: vexlin_py's three (four grammars), or every
// language the product's rules read.
enum class WalkLanguages : uint8_t { kEngine = 0, kProduct = 1 };

struct SourceFile {
  // The root text as given joined with the relative components; invalid UTF-8
  // replaced by U+FFFD.
  std::string path;
  // Relative to the root with "/" separators, converted the same way.
  std::string rel_path;
  Language language = Language::kPython;
  // The exact operating-system bytes of the path, used to open and stat the
  // file (path may have lost bytes to U+FFFD).
  std::string fs_path;
};

}  // namespace vexlin
