// ByteReader: a bounds-checked cursor over one stored value, and ByteWriter,
// its encoding counterpart. Record decoding (record_codec) reads through the
// reader only: every read checks the bytes left first, and a length prefix is
// compared with the bytes left before anything is allocated, so a damaged or
// hostile value yields an error, never an out-of-bounds read or a huge
// allocation. All integers are little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/base/text.h"

namespace vexlin {

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - pos_; }
  // The bytes read so far begin at bytes().data(); views of a part of the
  // value are bytes().substr(start, position() - start).
  size_t position() const { return pos_; }
  std::string_view bytes() const { return bytes_; }

  Result<uint8_t> u8() {
    if (remaining() < 1) return unexpected_end();
    return static_cast<uint8_t>(bytes_[pos_++]);
  }
  Result<uint32_t> u32() {
    if (remaining() < 4) return unexpected_end();
    uint32_t v = load_le<uint32_t>(bytes_.data() + pos_);
    pos_ += 4;
    return v;
  }
  Result<uint64_t> u64() {
    if (remaining() < 8) return unexpected_end();
    uint64_t v = load_le<uint64_t>(bytes_.data() + pos_);
    pos_ += 8;
    return v;
  }
  Result<double> f64() {
    VEXLIN_ASSIGN_OR_RETURN(uint64_t bits, u64());
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  // A length-prefixed byte run, returned as a view into the value. The
  // length is checked against the bytes left before it is used.
  Result<std::string_view> bytes_with_length() {
    VEXLIN_ASSIGN_OR_RETURN(uint64_t len, u64());
    if (len > remaining()) return unexpected_end();
    std::string_view out = bytes_.substr(pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return out;
  }

  // Steps over n bytes (checked like every read).
  Status skip(size_t n) {
    if (n > remaining()) return unexpected_end();
    pos_ += n;
    return Status::ok_status();
  }

  // A length-prefixed UTF-8 text.
  Result<std::string> text() {
    std::string out;
    VEXLIN_TRY_STATUS(text_into(&out));
    return out;
  }
  // The same, assigned into an existing string (no temporary).
  Status text_into(std::string* out) {
    VEXLIN_ASSIGN_OR_RETURN(std::string_view raw, text_view());
    out->assign(raw);
    return Status::ok_status();
  }
  // The same, as a view into the value.
  Result<std::string_view> text_view() {
    VEXLIN_ASSIGN_OR_RETURN(std::string_view raw, bytes_with_length());
    if (is_ascii(raw)) return raw;  // the common case, decided without a loop per byte
    if (auto err = check_utf8(raw)) {
      return EngineError::store("string is not valid utf8: " + err->description());
    }
    return raw;
  }

  // The presence tag of an optional value: false for 0, true for 1.
  Result<bool> option_tag() {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t tag, u8());
    if (tag > 1)
      return EngineError::store("tag for enum is not valid, found " + std::to_string(tag));
    return tag == 1;
  }

  // An element count, capped for reservation purposes by the smallest size an
  // element can take, so a forged count cannot make the caller over-allocate.
  Result<uint64_t> count(size_t min_element_size, size_t* reserve_hint) {
    VEXLIN_ASSIGN_OR_RETURN(uint64_t n, u64());
    uint64_t fit = min_element_size == 0 ? remaining() : remaining() / min_element_size;
    *reserve_hint = static_cast<size_t>(n < fit ? n : fit);
    return n;
  }

  // True when no byte has its high bit set: eight bytes at a time, the tail
  // by two overlapping four-byte loads.
  static bool is_ascii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      seen |= w;
    }
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      seen |= a | b;
    } else {
      for (size_t i = 0; i < n; ++i) seen |= static_cast<unsigned char>(p[i]);
    }
    return (seen & 0x8080808080808080ULL) == 0;
  }

  template <class T>
  static T load_le(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = byteswap_(v);
    return v;
  }

  static EngineError unexpected_end() {
    return EngineError::store("io error: unexpected end of file");
  }

 private:
  template <class T>
  static T byteswap_(T v) {
    T out = 0;
    for (size_t i = 0; i < sizeof v; ++i) out = (out << 8) | ((v >> (8 * i)) & 0xFF);
    return out;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

class ByteWriter {
 public:
  explicit ByteWriter(std::string* out) : out_(out) {}

  void u8(uint8_t v) { out_->push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_->append(b, 4);
  }
  void u64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_->append(b, 8);
  }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    u64(bits);
  }
  void text(std::string_view s) {
    u64(s.size());
    out_->append(s);
  }

 private:
  std::string* out_;
};

}  // namespace vexlin
