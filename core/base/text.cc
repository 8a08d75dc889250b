/*
 * Validates UTF-8 with a per-sequence decoder that knows, for each lead byte, the allowed range of
 * the first continuation byte, and reuses that decoder to replace invalid subparts in lossy
 * conversion. Case mapping runs a plain byte loop when every byte is below 0x80 and otherwise
 * calls ICU through one case map per thread, retrying once at the length ICU reports. Scalar
 * counting counts every byte that is not a continuation byte.
 */
#include "core/base/text.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

namespace vexlin {

std::string Utf8Error::description() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

namespace {

// Length of the valid sequence starting at i, or the error for it. Follows the
// "maximal subpart" rule: error_len is how many bytes form the invalid prefix.
struct Step {
  bool ok;
  size_t len;       // bytes consumed when ok; maximal invalid subpart otherwise
  bool incomplete;  // input ended inside an otherwise valid prefix
};

// The lead byte fixes how many continuation bytes follow and narrows the first one: E0 needs
// A0..BF (no overlong forms), ED stops at 9F (no surrogates), F0 starts at 90 (no overlong forms),
// F4 ends at 8F (nothing above U+10FFFF). For example, ED A0 80 fails at k=1 and gives len 1.
Step decode_step(const unsigned char* s, size_t n, size_t i) {
  unsigned char b0 = s[i];
  if (b0 < 0x80) return {true, 1, false};
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    // C0, C1 and F5..FF never start a sequence, and a stray continuation byte (80..BF) lands here
    // too; each is one invalid byte.
    return {false, 1, false};
  }
  for (size_t k = 1; k <= need; ++k) {
    // Input ending after k-1 good continuation bytes gives len k as an incomplete prefix: E2 82 at
    // the end gives len 2, which lossy_utf8 turns into a single U+FFFD.
    if (i + k >= n) return {false, k, true};
    unsigned char b = s[i + k];
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // The failing byte is not counted in len, so the next step starts on it: E2 41 gives len 1,
    // then 41 decodes as ASCII.
    if (b < l || b > h) return {false, k, false};
  }
  return {true, need + 1, false};
}

}  // namespace

std::optional<Utf8Error> check_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      // Any byte with its high bit set ends the fast path; decode_step then resumes at the word's
      // first byte, which may itself be ASCII and take one step.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    Step st = decode_step(s, n, i);
    if (!st.ok) {
      Utf8Error e;
      e.valid_up_to = i;
      // An incomplete tail leaves error_len empty, which description() reports as an incomplete
      // sequence.
      if (!st.incomplete) e.error_len = st.len;
      return e;
    }
    i += st.len;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid input is copied whole, without the per-sequence walk.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  std::string out;
  out.reserve(n + 8);
  while (i < n) {
    Step st = decode_step(s, n, i);
    if (st.ok) {
      out.append(bytes.substr(i, st.len));
    } else {
      // One U+FFFD for each maximal invalid subpart; len is at least 1, so the loop always
      // advances.
      out.append("\xEF\xBF\xBD");
    }
    i += st.len;
  }
  return out;
}

namespace {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// ucasemap objects are not shared between threads: one per thread.
UCaseMap* thread_case_map() {
  // Opened once per thread with the empty locale; if the open fails the pointer is null and
  // icu_map returns the text unchanged.
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

template <class Fn>
std::string icu_map(std::string_view text, Fn fn) {
  UCaseMap* map = thread_case_map();
  if (map == nullptr) return std::string(text);
  // Starts with 16 spare bytes; on U_BUFFER_OVERFLOW_ERROR ICU reports the length it needs, the
  // buffer is resized to that and the call is tried a second time. Any other failure returns the
  // input as it was.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(len));
    return out;
  }
  return std::string(text);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      // Only A..Z change, each by 32 to its lowercase letter; every other byte is kept.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  return icu_map(text, ucasemap_utf8ToLower);
}

std::string to_upper_unicode(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  return icu_map(text, ucasemap_utf8ToUpper);
}

size_t count_scalars(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // Continuation bytes look like 10xxxxxx and are skipped, so "é" (C3 A9) counts as 1.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace vexlin
