// The rules of one ignore file (".gitignore", ".ignore", info/exclude or the
// user's global excludes file) and how a single path is matched against them.
//
// A file is parsed the way git parses it: lines split at '\n' (a '\r' before it
// dropped), a UTF-8 byte-order mark skipped, blank lines and lines starting
// with '#' skipped, trailing spaces trimmed unless escaped with '\', a leading
// '!' negates, a trailing '/' restricts the pattern to directories. A pattern
// without any other '/' matches the last component at any depth below the
// file's directory; one with a '/' at the start or in the middle is anchored
// to that directory and matched against the whole relative path (see
// wildmatch.h for the glob syntax). Nothing in a file is an error: a pattern
// that git cannot match is kept and simply never matches.
//
// Matching looks at the rules from the last line up; the first that matches
// decides, so later lines override earlier ones. Instances are immutable after
// parse() and may be shared freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexlin {

struct IgnorePattern {
  std::string glob;             // without the '!' and the trailing '/'
  uint32_t literal_prefix = 0;  // leading bytes free of glob syntax
  uint32_t line = 0;            // 1-based line in its file
  bool negated = false;         // "!pattern": a match re-includes
  bool dir_only = false;        // "pattern/": only directories match
  bool basename_only = false;   // no '/': matched against the last component
  bool ends_with = false;       // "*literal": a suffix test suffices
};

// The three outcomes of a match; `pattern` says which rule decided.
struct IgnoreMatch {
  enum class Kind : uint8_t { kNone, kIgnore, kWhitelist };
  Kind kind = Kind::kNone;
  const IgnorePattern* pattern = nullptr;

  bool decided() const { return kind != Kind::kNone; }
  bool ignored() const { return kind == Kind::kIgnore; }
};

class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view contents);

  // `rel_path` is the path relative to the directory the rules belong to,
  // '/'-separated, NUL-terminated at rel_path[rel_len]; the last component
  // starts at rel_path + basename_offset.
  IgnoreMatch match(const char* rel_path, size_t rel_len, size_t basename_offset,
                    bool is_dir) const;

  bool empty() const { return patterns_.empty(); }
  const std::vector<IgnorePattern>& patterns() const { return patterns_; }

 private:
  std::vector<IgnorePattern> patterns_;
};

}  // namespace vexlin
