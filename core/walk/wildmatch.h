// Shell-style pattern matching with git's rules, the engine under every
// ignore-file pattern. It must agree with git bit for bit, so it follows git's
// algorithm and its quirks rather than fnmatch(3):
//   - '?' and '*' match any byte; with `pathname` they never match '/'.
//   - "**" is special only when it is a whole path component ("**/", "/**/",
//     "/**" or the whole pattern); then it matches any number of components,
//     including none. Elsewhere it behaves like '*'.
//   - "[...]" classes take ranges, negation by '!' or '^', backslash escapes and
//     the POSIX names [:alpha:] etc., all in ASCII; ']' right after the opening
//     (or after the negation) is a member. An unclosed class never matches.
//   - '\' makes the next byte literal; a pattern ending in '\' never matches.
// Matching is byte-wise and case-sensitive. Both strings are NUL-terminated.
//
// The search prunes itself (a failed "*" can abort all outer "*"s), so a
// hostile pattern costs polynomial time; recursion depth is bounded by the
// number of '*' runs in the pattern.
#pragma once

namespace vexlin {

bool wildmatch(const char* pattern, const char* text, bool pathname);

}  // namespace vexlin
