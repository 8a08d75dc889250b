#include "bindings/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vexlin {

void JsonWriter::before_value() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  first_ = true;
}

void JsonWriter::close(char c) {
  out_.push_back(c);
  first_ = false;
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_escaped(out_, k);
  out_.push_back(':');
  first_ = true;
}

void JsonWriter::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void JsonWriter::unsigned_int(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::floating(double v) {
  before_value();
  append_float(out_, v);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

namespace {

// True when some byte of the word is below 0x20, a quotation mark or a
// backslash. Each test is exact about whether such a byte exists (the
// classic "has a zero byte" / "has a byte less than n" forms; a borrow can
// blur which byte, never whether one does).
bool word_needs_escape(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t control = (w - kOnes * 0x20) & ~w & kHighs;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t quote_zero = (quote - kOnes) & ~quote & kHighs;
  const uint64_t backslash_zero = (backslash - kOnes) & ~backslash & kHighs;
  return (control | quote_zero | backslash_zero) != 0;
}

bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void JsonWriter::append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of bytes that need no escape
  size_t i = 0;
  while (i < s.size()) {
    // Most texts need no escape at all: skip eight bytes at a time.
    if (s.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!word_needs_escape(w)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (!byte_needs_escape(c)) {
      ++i;
      continue;
    }
    out.append(s.substr(run, i - run));
    run = ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

void JsonWriter::append_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "1.5e-07", "-3e+16".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  // At most 17 significant digits; kept on the stack (no allocation per float).
  char digit_buf[32];
  size_t digit_count = 0;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digit_buf[digit_count++] = c;
  }
  int exponent = 0;
  std::string_view exponent_text = sci.substr(epos + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  (void)std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(),
                        exponent);
  while (digit_count > 1 && digit_buf[digit_count - 1] == '0') --digit_count;
  const std::string_view digits(digit_buf, digit_count);

  if (negative) out.push_back('-');
  double magnitude = std::fabs(v);
  if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    if (exponent >= 0) {
      size_t int_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_digits) {
        out.append(digits);
        out.append(int_digits - digits.size(), '0');
        out.append(".0");
      } else {
        out.append(digits.substr(0, int_digits));
        out.push_back('.');
        out.append(digits.substr(int_digits));
      }
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out.append(digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  char exponent_buf[8];
  out.append(exponent_buf,
             std::to_chars(exponent_buf, exponent_buf + sizeof exponent_buf, exponent).ptr);
}

}  // namespace vexlin
