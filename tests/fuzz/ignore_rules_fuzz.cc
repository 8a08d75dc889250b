// Ignore files come from the repository being indexed, so any bytes can
// arrive. The input is an ignore file up to its first NUL byte, then paths
// separated by NUL or '\n'. Each path is matched as a file and as a
// directory, and each rule's glob also goes straight to wildmatch in both
// modes (hostile patterns must stay fast: run with -timeout).
//
// Properties checked on top of the sanitizers:
//   - a decided match names one of the parsed rules, and its kind follows
//     the rule's '!';
//   - the winning rule is the last rule that matches on its own (each rule is
//     parsed alone and matched alone), so a later rule always overrides;
//   - a rule restricted to directories never decides for a file;
//   - for a rule on the last component, the shortcuts (literal names, "*suffix")
//     agree with plain wildmatch on that component;
//   - wildmatch agrees with a slow reference matcher written here from git's
//     documented glob rules (a memoised search over pattern and text
//     positions, no pruning), whose POSIX classes were read off real git
//     (`git check-ignore` over every byte). Without `pathname` the two are
//     compared only where the engine uses that mode: no '/' in either string.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/walk/gitignore.h"
#include "core/walk/wildmatch.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// --- reference matcher ---

bool ascii_in_class(std::string_view name, unsigned char c, bool* known) {
  auto range = [&](char lo, char hi) {
    return c >= static_cast<unsigned char>(lo) && c <= static_cast<unsigned char>(hi);
  };
  bool upper = range('A', 'Z'), lower = range('a', 'z'), digit = range('0', '9');
  bool graph = c > 0x20 && c < 0x7f;
  *known = true;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';  // as git: no \v \f
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || range('a', 'f') || range('A', 'F');
  *known = false;
  return false;
}

class Reference {
 public:
  Reference(std::string_view pattern, std::string_view text, bool pathname)
      : p_(pattern), t_(text), pathname_(pathname), memo_((p_.size() + 1) * (t_.size() + 1), -1) {}

  bool match() { return at(0, 0); }

 private:
  // A bracket class starting at p_[pi] == '['. Returns false when the class
  // never matches anything (unclosed, or an unknown [:name:]); else sets
  // *end past the ']' and *hit for byte c.
  bool bracket(size_t pi, unsigned char c, size_t* end, bool* hit) const {
    size_t i = pi + 1;
    bool negated = false;
    if (i < p_.size() && (p_[i] == '!' || p_[i] == '^')) {
      negated = true;
      ++i;
    }
    bool matched = false;
    bool first = true;
    int prev = -1;  // the previous member byte, for a range
    for (;; first = false) {
      if (i >= p_.size()) return false;
      unsigned char ch = static_cast<unsigned char>(p_[i]);
      if (ch == ']' && !first) break;
      if (ch == '\\') {
        if (++i >= p_.size()) return false;
        ch = static_cast<unsigned char>(p_[i]);
        matched = matched || c == ch;
        prev = ch;
        ++i;
      } else if (ch == '-' && prev >= 0 && i + 1 < p_.size() && p_[i + 1] != ']') {
        unsigned char hi = static_cast<unsigned char>(p_[++i]);
        if (hi == '\\') {
          if (++i >= p_.size()) return false;
          hi = static_cast<unsigned char>(p_[i]);
        }
        matched = matched || (c >= prev && c <= hi);
        prev = -1;
        ++i;
      } else if (ch == '[' && i + 1 < p_.size() && p_[i + 1] == ':') {
        size_t close = p_.find(']', i + 2);
        if (close == std::string_view::npos) return false;
        if (close < i + 3 || p_[close - 1] != ':') {
          // No ":]": the '[' is an ordinary member.
          matched = matched || c == '[';
          prev = '[';
          ++i;
          continue;
        }
        bool known = false;
        bool in = ascii_in_class(p_.substr(i + 2, close - 1 - (i + 2)), c, &known);
        if (!known) return false;
        matched = matched || in;
        prev = -1;
        i = close + 1;
      } else {
        matched = matched || c == ch;
        prev = ch;
        ++i;
      }
    }
    *end = i + 1;
    *hit = matched != negated;
    return true;
  }

  bool at(size_t pi, size_t ti) {
    int8_t& m = memo_[pi * (t_.size() + 1) + ti];
    if (m < 0) m = compute(pi, ti) ? 1 : 0;
    return m == 1;
  }

  bool compute(size_t pi, size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    bool more = ti < t_.size();
    unsigned char tc = more ? static_cast<unsigned char>(t_[ti]) : 0;
    switch (p_[pi]) {
      case '\\':
        return pi + 1 < p_.size() && more && t_[ti] == p_[pi + 1] && at(pi + 2, ti + 1);
      case '?':
        return more && !(pathname_ && tc == '/') && at(pi + 1, ti + 1);
      case '[': {
        size_t end = 0;
        bool hit = false;
        if (!more || !bracket(pi, tc, &end, &hit)) return false;
        return hit && !(pathname_ && tc == '/') && at(end, ti + 1);
      }
      case '*': {
        size_t j = pi;
        while (j < p_.size() && p_[j] == '*') ++j;
        bool cross_slash = !pathname_;
        if (j - pi >= 2) {
          bool starts_component = pi == 0 || p_[pi - 1] == '/';
          bool ends_component = j == p_.size() || p_[j] == '/' ||
                                (p_[j] == '\\' && j + 1 < p_.size() && p_[j + 1] == '/');
          if (starts_component && ends_component) {
            // "**/" may also match no directory at all.
            if (j < p_.size() && p_[j] == '/' && at(j + 1, ti)) return true;
            cross_slash = true;
          } else {
            cross_slash = false;
          }
        }
        for (size_t k = ti; k <= t_.size(); ++k) {
          if (at(j, k)) return true;
          if (k < t_.size() && t_[k] == '/' && !cross_slash) return false;
        }
        return false;
      }
      default:
        return more && t_[ti] == p_[pi] && at(pi + 1, ti + 1);
    }
  }

  std::string_view p_, t_;
  bool pathname_;
  std::vector<int8_t> memo_;
};

void compare_with_reference(const std::string& pattern, const std::string& text, bool pathname) {
  if (pattern.size() > 256 || text.size() > 256) return;
  if (!pathname &&
      (pattern.find('/') != std::string::npos || text.find('/') != std::string::npos)) {
    return;
  }
  bool got = vexlin::wildmatch(pattern.c_str(), text.c_str(), pathname);
  bool want = Reference(pattern, text, pathname).match();
  if (got != want) {
    std::fprintf(stderr, "wildmatch(pattern, text, pathname=%d) = %d, reference %d\n", pathname,
                 got, want);
    for (const std::string* s : {&pattern, &text}) {
      for (unsigned char c : *s) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
      std::fputc('\n', stderr);
    }
  }
  FUZZ_CHECK(got == want);
}

using vexlin::IgnoreMatch;
using vexlin::IgnoreRules;

struct Path {
  std::string text;
  size_t base = 0;
};

std::vector<Path> split_paths(std::string_view in) {
  std::vector<Path> out;
  size_t start = 0;
  for (size_t i = 0; i <= in.size(); ++i) {
    if (i < in.size() && in[i] != '\0' && in[i] != '\n') continue;
    std::string_view p = in.substr(start, i - start);
    start = i + 1;
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.empty()) continue;
    size_t slash = p.rfind('/');
    out.push_back({std::string(p), slash == std::string_view::npos ? 0 : slash + 1});
    if (out.size() == 16) break;
  }
  return out;
}

IgnoreMatch match(const IgnoreRules& rules, const Path& p, bool is_dir) {
  return rules.match(p.text.c_str(), p.text.size(), p.base, is_dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view contents = in.substr(0, nul);
  std::vector<Path> paths =
      nul == std::string_view::npos ? std::vector<Path>{} : split_paths(in.substr(nul + 1));

  IgnoreRules rules = IgnoreRules::parse(contents);
  const auto& patterns = rules.patterns();

  // Each rule alone, from its own line: re-parsing the line on its own must
  // yield the same rule.
  std::vector<IgnoreRules> singles;
  {
    std::string_view rest = contents;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    for (const auto& p : patterns) {
      FUZZ_CHECK(p.line >= 1 && p.line <= lines.size());
      std::string_view line = lines[p.line - 1];
      // After a newline, so that a byte-order mark on a later line stays
      // part of the pattern, as it does in the whole file.
      IgnoreRules one = IgnoreRules::parse("\n" + std::string(line));
      FUZZ_CHECK(one.patterns().size() == 1);
      FUZZ_CHECK(one.patterns()[0].glob == p.glob);
      FUZZ_CHECK(one.patterns()[0].negated == p.negated);
      FUZZ_CHECK(one.patterns()[0].dir_only == p.dir_only);
      singles.push_back(std::move(one));
    }
  }

  for (const Path& path : paths) {
    for (bool is_dir : {false, true}) {
      IgnoreMatch m = match(rules, path, is_dir);
      int expected = -1;
      for (size_t i = singles.size(); i-- > 0;) {
        if (match(singles[i], path, is_dir).decided()) {
          expected = static_cast<int>(i);
          break;
        }
      }
      if (expected < 0) {
        FUZZ_CHECK(!m.decided());
        FUZZ_CHECK(m.pattern == nullptr);
        continue;
      }
      FUZZ_CHECK(m.decided());
      FUZZ_CHECK(m.pattern == &patterns[static_cast<size_t>(expected)]);
      FUZZ_CHECK(m.ignored() == !m.pattern->negated);
      FUZZ_CHECK(is_dir || !m.pattern->dir_only);
    }
    for (size_t i = 0; i < singles.size() && i < 8; ++i) {
      const auto& p = patterns[i];
      bool plain = vexlin::wildmatch(p.glob.c_str(), path.text.c_str() + path.base, false);
      compare_with_reference(p.glob, path.text.substr(path.base), false);
      compare_with_reference(p.glob, path.text, true);
      if (p.basename_only && !p.dir_only) {
        FUZZ_CHECK(match(singles[i], path, false).decided() == plain);
      }
    }
  }
  return 0;
}
