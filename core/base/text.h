// UTF-8 helpers shared by every subsystem: validation, lossy conversion of
// operating-system bytes, and full Unicode case mapping (the same mapping as
// Python's str.lower()/str.upper(), including final sigma and one-to-many
// mappings such as U+0130 -> "i\u0307").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexlin {

// Where the first invalid UTF-8 sequence starts and how long it is;
// error_len is empty when the text ends in the middle of a sequence.
struct Utf8Error {
  size_t valid_up_to = 0;
  std::optional<size_t> error_len;
  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}".
  std::string description() const;
};

// Strict UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
std::optional<Utf8Error> check_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !check_utf8(bytes).has_value(); }

// Replaces every maximal invalid subsequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode case mapping of valid UTF-8 text. ASCII text takes a fast path.
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// Number of Unicode scalar values in valid UTF-8 text.
size_t count_scalars(std::string_view text);

}  // namespace vexlin
