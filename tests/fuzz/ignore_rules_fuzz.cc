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
//     agree with plain wildmatch on that component.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/walk/gitignore.h"
#include "core/walk/wildmatch.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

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
      (void)vexlin::wildmatch(p.glob.c_str(), path.text.c_str(), true);
      if (p.basename_only && !p.dir_only) {
        FUZZ_CHECK(match(singles[i], path, false).decided() == plain);
      }
    }
  }
  return 0;
}
