// Case-insensitive substring tests shared by node search and name resolution.
// Both sides are compared in full Unicode lower case (the mapping of Python's
// str.lower()); the needle is lower-cased once by the caller.
#pragma once

#include <string_view>

namespace vexlin {

// Whether lower(haystack) contains lowered_needle, which the caller has
// already lower-cased. Pure ASCII haystacks are compared in place without a
// lower-cased copy: ASCII text lower-cases byte by byte, so the answer is the
// same.
bool contains_lowered(std::string_view haystack, std::string_view lowered_needle);

}  // namespace vexlin
