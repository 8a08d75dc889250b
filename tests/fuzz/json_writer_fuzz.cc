// Every result document is written by JsonWriter, and its strings carry file
// contents and paths (any bytes), its floats any double. The input drives a
// small document: a mode byte, then strings and doubles taken from the bytes.
// The output is read back by a strict JSON reader written here, independent of
// the writer:
//   - the document parses, with nothing after it;
//   - every string reads back as exactly the bytes given, using only the
//     escapes the writer promises (\" \\ \b \t \n \f \r and \u00XX for other
//     control bytes), and no other byte is escaped;
//   - every float reads back through strtod as the same double (bit for bit,
//     so -0.0 stays negative), with the fewest significant digits that do so,
//     ".0" on integral values in fixed form, the exponent form exactly outside
//     [1e-5, 1e16) with no plus sign and no leading zeros, and null for NaN
//     and infinities.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/json_writer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using vexlin::JsonWriter;

// What the document should contain, in order.
struct Expected {
  std::vector<std::string> strings;
  std::vector<double> floats;
};

class Reader {
 public:
  Reader(std::string_view text, const Expected& want) : s_(text), want_(want) {}

  void document() {
    value();
    FUZZ_CHECK(pos_ == s_.size());
    FUZZ_CHECK(next_string_ == want_.strings.size());
    FUZZ_CHECK(next_float_ == want_.floats.size());
  }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void expect(char c) {
    FUZZ_CHECK(peek() == c);
    ++pos_;
  }

  void value() {
    FUZZ_CHECK(pos_ < s_.size());
    char c = peek();
    if (c == '{') {
      ++pos_;
      if (peek() == '}') {
        ++pos_;
        return;
      }
      for (;;) {
        std::string key = string_token();
        check_next_string(key);
        expect(':');
        value();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect('}');
        return;
      }
    }
    if (c == '[') {
      ++pos_;
      if (peek() == ']') {
        ++pos_;
        return;
      }
      for (;;) {
        value();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(']');
        return;
      }
    }
    if (c == '"') {
      check_next_string(string_token());
      return;
    }
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      FUZZ_CHECK(next_float_ < want_.floats.size());
      FUZZ_CHECK(!std::isfinite(want_.floats[next_float_]));
      ++next_float_;
      return;
    }
    number();
  }

  void check_next_string(const std::string& got) {
    FUZZ_CHECK(next_string_ < want_.strings.size());
    FUZZ_CHECK(got == want_.strings[next_string_]);
    ++next_string_;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // the writer uses lower case only
  }

  std::string string_token() {
    expect('"');
    std::string out;
    for (;;) {
      FUZZ_CHECK(pos_ < s_.size());
      auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return out;
      FUZZ_CHECK(c >= 0x20);  // raw control bytes are not JSON
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      FUZZ_CHECK(pos_ < s_.size());
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'u': {
          FUZZ_CHECK(s_.substr(pos_, 2) == "00");
          FUZZ_CHECK(pos_ + 4 <= s_.size());
          int hi = hex(s_[pos_ + 2]), lo = hex(s_[pos_ + 3]);
          FUZZ_CHECK(hi >= 0 && hi <= 1 && lo >= 0);
          pos_ += 4;
          char b = static_cast<char>(hi * 16 + lo);
          // A byte with a short escape must use it.
          FUZZ_CHECK(std::strchr("\b\t\n\f\r", b) == nullptr || b == '\0');
          out.push_back(b);
          break;
        }
        default:
          FUZZ_CHECK(false && "escape the writer never produces");
      }
    }
  }

  void number() {
    size_t start = pos_;
    if (peek() == '-') ++pos_;
    size_t int_start = pos_;
    while (peek() >= '0' && peek() <= '9') ++pos_;
    size_t int_len = pos_ - int_start;
    FUZZ_CHECK(int_len >= 1);
    FUZZ_CHECK(int_len == 1 || s_[int_start] != '0');  // JSON: no leading zeros
    bool has_frac = false, has_exp = false;
    if (peek() == '.') {
      has_frac = true;
      ++pos_;
      size_t f = pos_;
      while (peek() >= '0' && peek() <= '9') ++pos_;
      FUZZ_CHECK(pos_ > f);
    }
    if (peek() == 'e') {
      has_exp = true;
      ++pos_;
      if (peek() == '-') ++pos_;
      FUZZ_CHECK(peek() != '+');
      size_t e = pos_;
      while (peek() >= '0' && peek() <= '9') ++pos_;
      FUZZ_CHECK(pos_ > e);
      FUZZ_CHECK(pos_ - e == 1 || s_[e] != '0');
    }
    FUZZ_CHECK(has_frac || has_exp);  // a float never looks like an integer

    std::string text(s_.substr(start, pos_ - start));
    FUZZ_CHECK(next_float_ < want_.floats.size());
    double want = want_.floats[next_float_++];
    FUZZ_CHECK(std::isfinite(want));
    double got = std::strtod(text.c_str(), nullptr);
    FUZZ_CHECK(std::memcmp(&got, &want, sizeof got) == 0);

    double mag = std::fabs(want);
    bool fixed_range = mag == 0 || (mag >= 1e-5 && mag < 1e16);
    FUZZ_CHECK(has_exp == !fixed_range);

    // The significant digits and the decimal exponent of the first one.
    std::string mantissa = text.substr(text[0] == '-' ? 1 : 0);
    int exp10 = 0;
    if (size_t e = mantissa.find('e'); e != std::string::npos) {
      exp10 = std::atoi(mantissa.c_str() + e + 1);
      mantissa.resize(e);
    }
    size_t dot = mantissa.find('.');
    std::string int_part = mantissa.substr(0, dot);
    std::string frac_part = dot == std::string::npos ? "" : mantissa.substr(dot + 1);
    std::string digits = int_part + frac_part;
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
      FUZZ_CHECK(mag == 0);
      FUZZ_CHECK(text == "0.0" || text == "-0.0");
      return;
    }
    if (has_exp) {
      FUZZ_CHECK(int_part.size() == 1 && int_part != "0");
    } else {
      exp10 = static_cast<int>(int_part.size()) - 1 - static_cast<int>(first);
      if (std::floor(want) == want) {
        // Integral in fixed form: exactly ".0" after the integer.
        FUZZ_CHECK(frac_part == "0");
      }
    }
    digits.erase(0, first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    FUZZ_CHECK(digits.size() <= 17);

    // Shortest: no decimal with one digit fewer reads back as the same value.
    // Such a decimal would lie within an ulp of it, so the candidates are the
    // writer's digits cut by one, and that number plus or minus one.
    if (digits.size() > 1) {
      int64_t cut = std::stoll(digits.substr(0, digits.size() - 1));
      int scale = exp10 - static_cast<int>(digits.size()) + 2;
      for (int64_t delta : {-1, 0, 1}) {
        std::string candidate = std::to_string(cut + delta) + "e" + std::to_string(scale);
        double back = std::fabs(std::strtod(candidate.c_str(), nullptr));
        FUZZ_CHECK(back != mag);
      }
    }
  }

  std::string_view s_;
  const Expected& want_;
  size_t pos_ = 0;
  size_t next_string_ = 0;
  size_t next_float_ = 0;
};

// Splits the input into items: a 0xFF byte starts a float (the next 8 bytes,
// raw), anything else runs up to the next 0x00 and is a string.
struct Items {
  struct Item {
    bool is_float;
    std::string text;
    double number;
  };
  std::vector<Item> list;
};

Items split(std::string_view in) {
  Items items;
  while (!in.empty()) {
    if (static_cast<unsigned char>(in[0]) == 0xFF && in.size() >= 9) {
      double d;
      std::memcpy(&d, in.data() + 1, 8);
      items.list.push_back({true, {}, d});
      in.remove_prefix(9);
      continue;
    }
    size_t end = in.find('\0');
    if (end == std::string_view::npos) end = in.size();
    items.list.push_back({false, std::string(in.substr(0, end)), 0});
    in.remove_prefix(end == in.size() ? end : end + 1);
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 3;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (mode == 0) {
    // One string, the whole rest (NULs included), through the static helper.
    std::string out;
    JsonWriter::append_escaped(out, rest);
    Expected want{{std::string(rest)}, {}};
    Reader(out, want).document();
    return 0;
  }
  if (mode == 1) {
    // One double from the first 8 bytes.
    if (rest.size() < 8) return 0;
    double d;
    std::memcpy(&d, rest.data(), 8);
    std::string out;
    JsonWriter::append_float(out, d);
    Expected want{{}, {d}};
    Reader(out, want).document();
    return 0;
  }
  // A document: an array of objects {"<string>": <value>, ...}, items taken
  // as key then value; a value is a float when its item is one.
  Items items = split(rest);
  JsonWriter w;
  Expected want;
  w.begin_array();
  w.begin_object();
  bool need_key = true;
  for (const auto& item : items.list) {
    if (need_key) {
      if (item.is_float) {
        // A float cannot be a key: close this object and start another.
        w.end_object();
        w.floating(item.number);
        want.floats.push_back(item.number);
        w.begin_object();
        continue;
      }
      w.key(item.text);
      want.strings.push_back(item.text);
      need_key = false;
    } else {
      if (item.is_float) {
        w.floating(item.number);
        want.floats.push_back(item.number);
      } else {
        w.string(item.text);
        want.strings.push_back(item.text);
      }
      need_key = true;
    }
  }
  // A key left without its value.
  if (!need_key) {
    w.string("");
    want.strings.push_back("");
  }
  w.end_object();
  w.end_array();
  Reader(w.text(), want).document();
  return 0;
}
