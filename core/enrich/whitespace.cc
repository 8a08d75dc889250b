/*
 * Trims Unicode white space from both ends of UTF-8 text, decoding one character at a time. The
 * forward scan consumes whole white-space characters from the start. The backward scan steps to
 * the start of the character that ends at the current end and keeps going only while that
 * character is white space. Only one-, two- and three-byte sequences are decoded, because every
 * White_Space code point lies below U+10000.
 */
#include "core/enrich/whitespace.h"

#include <cstdint>

namespace vexlin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the white-space character starting at `at`, or 0.
size_t white_space_at(std::string_view s, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  if (b0 >= 0xC2 && b0 <= 0xDF && at + 1 < s.size()) {
    // Two-byte decoding, e.g. U+00A0 as C2 A0: (0xC2 & 0x1F) << 6 = 0x80, and 0x80 | (0xA0 & 0x3F)
    // = 0xA0.
    char32_t c = (char32_t{b0} & 0x1F) << 6 | (byte(at + 1) & 0x3F);
    return is_white_space(c) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && at + 2 < s.size()) {
    // Three-byte decoding, e.g. U+3000 as E3 80 80: (0xE3 & 0x0F) << 12 = 0x3000, and both
    // continuation bytes add 0.
    char32_t c =
        (char32_t{b0} & 0x0F) << 12 | (char32_t{byte(at + 1)} & 0x3F) << 6 | (byte(at + 2) & 0x3F);
    return is_white_space(c) ? 3 : 0;
  }
  return 0;  // no white space outside the BMP
}

// Start of the character that ends just before `end` (valid UTF-8 assumed).
size_t char_start_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = char_start_before(text, end);
    // Stops rather than step into characters the leading trim already removed.
    if (start < begin) break;
    size_t n = white_space_at(text, start);
    // The white-space character must end exactly at end, so a truncated or overlong sequence stops
    // the trim.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vexlin
