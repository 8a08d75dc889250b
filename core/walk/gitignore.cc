#include "core/walk/gitignore.h"

#include <cstring>
#include <optional>

#include "core/walk/wildmatch.h"

namespace vexlin {
namespace {

// Drops trailing spaces that are not escaped. A backslash escapes the byte
// after it; a line ending in a lone backslash keeps its spaces.
void trim_trailing_spaces(std::string& line) {
  size_t last_space = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (last_space == std::string::npos) last_space = i;
      continue;
    }
    if (c == '\\') {
      ++i;
      if (i == line.size()) return;
    }
    last_space = std::string::npos;
  }
  if (last_space != std::string::npos) line.resize(last_space);
}

uint32_t literal_length(std::string_view s) {
  size_t n = s.find_first_of("*?[\\");
  return static_cast<uint32_t>(n == std::string_view::npos ? s.size() : n);
}

std::optional<IgnorePattern> parse_line(std::string line, uint32_t line_no) {
  // Git handles each line as a C string: an embedded NUL ends it.
  if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  trim_trailing_spaces(line);
  if (line.empty()) return std::nullopt;
  IgnorePattern p;
  p.line = line_no;
  std::string_view body = line;
  if (body.front() == '!') {
    p.negated = true;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.back() == '/') {
    p.dir_only = true;
    body.remove_suffix(1);
  }
  p.basename_only = body.find('/') == std::string_view::npos;
  p.literal_prefix = literal_length(body);
  p.ends_with = !body.empty() && body.front() == '*' &&
                body.substr(1).find_first_of("*?[\\") == std::string_view::npos;
  p.glob.assign(body);
  return p;
}

bool match_basename(const IgnorePattern& p, const char* name, size_t name_len) {
  const std::string& g = p.glob;
  if (p.literal_prefix == g.size())
    return g.size() == name_len && memcmp(g.data(), name, name_len) == 0;
  if (p.ends_with) {
    size_t tail = g.size() - 1;
    return tail <= name_len && memcmp(g.data() + 1, name + name_len - tail, tail) == 0;
  }
  return wildmatch(g.c_str(), name, /*pathname=*/false);
}

// An anchored or multi-component pattern against the whole relative path. The
// literal prefix is compared first and the glob matcher only sees the rest;
// git does the same, and it is observable: the rest counts as the start of
// the pattern, so in "a**/b" the "**" spans directories.
bool match_pathname(const IgnorePattern& p, const char* path, size_t path_len) {
  const char* glob = p.glob.c_str();
  size_t glob_len = p.glob.size();
  size_t prefix = p.literal_prefix;
  if (*glob == '/') {
    ++glob;
    --glob_len;
    --prefix;
  }
  if (prefix) {
    if (prefix > path_len || memcmp(glob, path, prefix) != 0) return false;
    glob += prefix;
    glob_len -= prefix;
    path += prefix;
    path_len -= prefix;
    if (glob_len == 0 && path_len == 0) return true;
  }
  return wildmatch(glob, path, /*pathname=*/true);
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view contents) {
  IgnoreRules rules;
  if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
  uint32_t line_no = 0;
  while (!contents.empty()) {
    ++line_no;
    size_t nl = contents.find('\n');
    std::string_view line = contents.substr(0, nl);
    contents.remove_prefix(nl == std::string_view::npos ? contents.size() : nl + 1);
    // Git appends a missing final newline, so the last line loses its '\r' too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto p = parse_line(std::string(line), line_no)) rules.patterns_.push_back(std::move(*p));
  }
  return rules;
}

IgnoreMatch IgnoreRules::match(const char* rel_path, size_t rel_len, size_t basename_offset,
                               bool is_dir) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const IgnorePattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    bool hit = p.basename_only
                   ? match_basename(p, rel_path + basename_offset, rel_len - basename_offset)
                   : match_pathname(p, rel_path, rel_len);
    if (hit) return {p.negated ? IgnoreMatch::Kind::kWhitelist : IgnoreMatch::Kind::kIgnore, &p};
  }
  return {};
}

}  // namespace vexlin
