// Decorator texts and callee names come straight from source files; the
// pipeline only hands over valid UTF-8, so other inputs are skipped.
//
// Properties checked on top of the sanitizers:
//   - every route found has a non-empty upper-case method and a non-empty
//     path that occurs in the text and holds no quote;
//   - a controller decorator's method is one of the eight route methods, its
//     path "/" or a quote-free piece of the text;
//   - is_route_method on ASCII names agrees with a plain lower-case lookup.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/extract/route_patterns.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr std::array<std::string_view, 8> kMethods = {"GET",   "POST", "PUT",     "DELETE",
                                                      "PATCH", "HEAD", "OPTIONS", "ALL"};

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

void check_path(std::string_view text, const std::string& path) {
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(vexlin::is_valid_utf8(path));
  FUZZ_CHECK(path.find_first_of("\"'") == std::string::npos);
  FUZZ_CHECK(contains(text, path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexlin::is_valid_utf8(text)) return 0;

  for (const auto& route : vexlin::match_decorator_routes(text)) {
    FUZZ_CHECK(!route.method.empty());
    FUZZ_CHECK(vexlin::is_valid_utf8(route.method));
    FUZZ_CHECK(vexlin::to_upper_unicode(route.method) == route.method);
    check_path(text, route.path);
  }

  if (auto route = vexlin::match_controller_decorator(text)) {
    FUZZ_CHECK(std::find(kMethods.begin(), kMethods.end(), route->method) != kMethods.end());
    if (route->path != "/") check_path(text, route->path);
  }

  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool is_method = vexlin::is_route_method(text);
  if (ascii) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool listed = false;
    for (std::string_view m : kMethods) {
      std::string m_lower(m);
      for (char& c : m_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      listed = listed || lower == m_lower;
    }
    FUZZ_CHECK(is_method == listed);
  }
  return 0;
}
