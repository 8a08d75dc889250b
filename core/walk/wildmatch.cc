#include "core/walk/wildmatch.h"

#include <cstring>

namespace vexlin {
namespace {

enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

using uchar = unsigned char;

bool is_glob_special(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool is_upper(uchar c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(uchar c) { return c >= 'a' && c <= 'z'; }
bool is_digit(uchar c) { return c >= '0' && c <= '9'; }
bool is_alpha(uchar c) { return is_upper(c) || is_lower(c); }
// Git's own ctype table, not C's: vertical tab and form feed are not spaces.
bool is_space(uchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_print(uchar c) { return c >= 0x20 && c < 0x7f; }
bool is_graph(uchar c) { return c > 0x20 && c < 0x7f; }
bool is_cntrl(uchar c) { return c < 0x20 || c == 0x7f; }
bool is_punct(uchar c) { return is_graph(c) && !is_alpha(c) && !is_digit(c); }
bool is_xdigit(uchar c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether c is in the POSIX class named by [name, name + len); nullopt-like -1
// for an unknown name, which makes the whole pattern unmatchable.
int in_named_class(const uchar* name, size_t len, uchar c) {
  auto is = [&](const char* s) { return strlen(s) == len && memcmp(name, s, len) == 0; };
  if (is("alnum")) return is_alpha(c) || is_digit(c);
  if (is("alpha")) return is_alpha(c);
  if (is("blank")) return c == ' ' || c == '\t';
  if (is("cntrl")) return is_cntrl(c);
  if (is("digit")) return is_digit(c);
  if (is("graph")) return is_graph(c);
  if (is("lower")) return is_lower(c);
  if (is("print")) return is_print(c);
  if (is("punct")) return is_punct(c);
  if (is("space")) return is_space(c);
  if (is("upper")) return is_upper(c);
  if (is("xdigit")) return is_xdigit(c);
  return -1;
}

// One long function on purpose: it follows git's own matcher step for step
// (one loop over the pattern, a case per special character, the star case
// recursing on the rest), which is what tests/cpp/walk/git_conformance_test.cc
// holds it against. Split into helpers it would no longer read side by side
// with the behaviour it must reproduce exactly.
Outcome dowild(const uchar* p, const uchar* text, bool pathname) {
  const uchar* const pattern = p;
  for (uchar p_ch; (p_ch = *p) != '\0'; text++, p++) {
    uchar t_ch = *text;
    if (t_ch == '\0' && p_ch != '*') return kAbortAll;
    switch (p_ch) {
      case '\\':
        // The next byte is literal; a trailing backslash compares with the
        // terminating NUL and so never matches.
        p_ch = *++p;
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return kNoMatch;
        continue;
      case '?':
        if (pathname && t_ch == '/') return kNoMatch;
        continue;
      case '*': {
        bool match_slash;
        if (*++p == '*') {
          const uchar* prev_p = p - 2;
          while (*++p == '*') {
          }
          if ((prev_p < pattern || *prev_p == '/') &&
              (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match nothing at all: foo/**/bar matches foo/bar.
            if (p[0] == '/' && dowild(p + 1, text, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything; a trailing '*' only the rest of
          // this component.
          if (!match_slash && strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && *p == '/') {
          // One '*' followed by '/' matches up to the next slash, which the
          // loop then consumes.
          const char* slash = strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;
        }
        while (true) {
          if (t_ch == '\0') break;
          // Skip ahead to the next occurrence of a literal that follows the
          // star; what lies before it must belong to the star.
          if (!is_glob_special(*p)) {
            p_ch = *p;
            while ((t_ch = *text) != '\0' && (match_slash || t_ch != '/')) {
              if (t_ch == p_ch) break;
              text++;
            }
            if (t_ch != p_ch) return kNoMatch;
          }
          Outcome matched = dowild(p, text, pathname);
          if (matched != kNoMatch) {
            if (!match_slash || matched != kAbortToStarStar) return matched;
          } else if (!match_slash && t_ch == '/') {
            return kAbortToStarStar;
          }
          t_ch = *++text;
        }
        return kAbortAll;
      }
      case '[': {
        p_ch = *++p;
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = *++p;
        uchar prev_ch = 0;
        bool matched = false;
        do {
          if (!p_ch) return kAbortAll;
          if (p_ch == '\\') {
            p_ch = *++p;
            if (!p_ch) return kAbortAll;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && p[1] && p[1] != ']') {
            p_ch = *++p;
            if (p_ch == '\\') {
              p_ch = *++p;
              if (!p_ch) return kAbortAll;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // a range end cannot start another range
          } else if (p_ch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            while ((p_ch = *p) && p_ch != ']') p++;
            if (!p_ch) return kAbortAll;
            long name_len = p - s - 1;
            if (name_len < 0 || p[-1] != ':') {
              // No ":]": the '[' was an ordinary member.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              continue;
            }
            int in = in_named_class(s, static_cast<size_t>(name_len), t_ch);
            if (in < 0) return kAbortAll;
            if (in) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
        } while (prev_ch = p_ch, (p_ch = *++p) != ']');
        if (matched == negated || (pathname && t_ch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  return *text ? kNoMatch : kMatch;
}

}  // namespace

bool wildmatch(const char* pattern, const char* text, bool pathname) {
  return dowild(reinterpret_cast<const uchar*>(pattern), reinterpret_cast<const uchar*>(text),
                pathname) == kMatch;
}

}  // namespace vexlin
