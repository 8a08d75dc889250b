/*
 * Tests case-insensitive containment against a needle the caller has already lower-cased, scanning
 * ASCII haystacks in place.
 */
#include "core/query/text_match.h"

#include <string>

#include "core/base/text.h"

namespace vexlin {
namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool contains_lowered(std::string_view haystack, std::string_view lowered_needle) {
  if (lowered_needle.empty()) return true;
  // A non-ASCII haystack is lower-cased whole, because its mapping can change byte lengths.
  if (!is_ascii(haystack)) {
    return to_lower_unicode(haystack).find(lowered_needle) != std::string::npos;
  }
  if (lowered_needle.size() > haystack.size()) return false;
  const size_t last = haystack.size() - lowered_needle.size();
  for (size_t i = 0; i <= last; ++i) {
    size_t k = 0;
    while (k < lowered_needle.size() && ascii_lower(haystack[i + k]) == lowered_needle[k]) ++k;
    if (k == lowered_needle.size()) return true;
  }
  return false;
}

}  // namespace vexlin
