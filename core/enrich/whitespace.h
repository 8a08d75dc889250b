// Trimming of Unicode white space, shared by the passes that read free text:
// route method lists recorded on handler nodes and the lines of `git log`.
#pragma once

#include <string_view>

namespace vexlin {

// Removes leading and trailing characters with the Unicode White_Space
// property (ASCII blanks and controls \t..\r, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). The text is
// expected to be valid UTF-8; bytes that do not start a white-space character
// stop the trim.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vexlin
