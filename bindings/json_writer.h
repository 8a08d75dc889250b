// JsonWriter: the compact JSON text of every result document. No whitespace
// between tokens; keys in the order the caller writes them; strings escape
// only the quote, the backslash and control characters (\b \t \n \f \r, else
// \u00XX), everything else (the solidus, U+007F, non-ASCII) is written as its
// UTF-8 bytes; floats are the shortest text that reads back as the same value,
// with ".0" on integral values, the exponent form (no plus sign, no leading
// zeros) outside [1e-5, 1e16), and null for NaN and infinities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlin {

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // Inside an object: writes the key and the colon; the next value follows.
  void key(std::string_view k);

  void string(std::string_view s);
  void unsigned_int(uint64_t v);
  void floating(double v);
  void boolean(bool v);
  void null();
  void optional_floating(const std::optional<double>& v) {
    if (v) {
      floating(*v);
    } else {
      null();
    }
  }
  void optional_string(const std::optional<std::string>& s) {
    if (s) {
      string(*s);
    } else {
      null();
    }
  }

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

  static void append_escaped(std::string& out, std::string_view s);
  static void append_float(std::string& out, double v);

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string out_;
  // True right after "{" / "[" or a key: the next value needs no comma.
  bool first_ = true;
};

}  // namespace vexlin
