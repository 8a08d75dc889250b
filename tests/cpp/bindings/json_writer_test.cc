/*
 * Tests the JSON writer's float and string formatting and the shapes of rendered documents. Float
 * text is checked against fixed expected strings and by reading random bit patterns back with
 * strtod. The string escaper is compared against a byte-at-a-time reference built inside the test.
 */
#include "bindings/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "bindings/documents.h"

namespace vexlin {
namespace {

std::string float_text(double v) {
  std::string out;
  JsonWriter::append_float(out, v);
  return out;
}

// These strings pin down the format: integral values keep ".0", -0.0 keeps its sign, non-finite
// values become null, and each value's magnitude decides between exponent form (1e16, 1.5e-7) and
// plain digits (0.00001).
TEST(JsonFloat, ShortestRoundTripWithFixedRules) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.95, "0.95"},
      {0.55, "0.55"},
      {123.25, "123.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.25e22, "1.25e22"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345.0, "123456789012345.0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(float_text(v), want) << v;
}

TEST(JsonFloat, ReadsBackAsTheSameValue) {
  // A 64-bit linear congruential step gives a repeatable sequence of bit patterns, each
  // reinterpreted as a double so subnormals and extreme exponents are covered; non-finite values
  // are skipped.
  uint64_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    double v;
    uint64_t bits = state;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = float_text(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

// The last case shows that '/', DEL and bytes with the high bit set are copied unescaped.
TEST(JsonString, Escapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x1b\x1f", 3), "\"\\u0000\\u001b\\u001f\""},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    JsonWriter::append_escaped(out, in);
    EXPECT_EQ(out, want);
  }
}

// The escaper skips eight bytes at a time when none needs an escape. Every
// byte value, at every position of texts that span several words (and end
// in a partial one), must come out as a byte-at-a-time escaper writes it.
TEST(JsonString, WordSkipAgreesWithBytewiseEscaping) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    return out + "\"";
  };
  // Fillers around the probe byte: plain ASCII, bytes with the high bit set
  // (which must not hide or fake a control byte), and a control byte.
  const std::string fillers[] = {std::string(19, 'a'), std::string(19, '\xe9'),
                                 std::string(19, '\x1f'), std::string(19, '!')};
  for (const std::string& filler : fillers) {
    for (size_t pos = 0; pos < filler.size(); ++pos) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = filler;
        text[pos] = static_cast<char>(byte);
        std::string out;
        JsonWriter::append_escaped(out, text);
        // ASSERT stops at the first mismatch instead of reporting up to 19 * 256 * 4 failures.
        ASSERT_EQ(out, reference(text)) << "byte " << byte << " at " << pos;
      }
    }
  }
}

TEST(Documents, NodeEdgeAndTraceShapes) {
  // The name contains a quote and a newline so that their escapes appear in the output.
  Node n = make_node(NodeLabel::kFunction, "f\"\n", "p::a.py::f", std::nullopt, 3, 4);
  n.id = 7;
  Edge e;
  e.source_id = 1;
  e.target_id = 7;
  e.edge_type = EdgeType::kCalls;
  e.confidence = 1.0;
  // The first step has no edge and no body: the edge renders as null, while the body key is
  // omitted.
  TraceStep first{n, std::nullopt, 0, std::nullopt};
  TraceStep second{n, e, 1, std::string("body")};
  EXPECT_EQ(render_trace({first, second}),
            "[{\"node\":{\"id\":7,\"label\":\"Function\",\"name\":\"f\\\"\\n\",\"qualified_name\":"
            "\"p::a.py::f\",\"file_path\":null,\"line_start\":3,\"line_end\":4,\"properties\":{}},"
            "\"edge\":null,\"depth\":0},"
            "{\"node\":{\"id\":7,\"label\":\"Function\",\"name\":\"f\\\"\\n\",\"qualified_name\":"
            "\"p::a.py::f\",\"file_path\":null,\"line_start\":3,\"line_end\":4,\"properties\":{}},"
            "\"edge\":{\"source_id\":1,\"target_id\":7,\"edge_type\":\"Calls\",\"confidence\":1.0,"
            "\"properties\":{}},\"depth\":1,\"body\":\"body\"}]");
  EXPECT_EQ(render_nodes({}), "[]");
  EXPECT_EQ(render_index_status({}),
            "{\"indexed\":false,\"project_name\":null,\"node_count\":0,\"edge_count\":0}");
}

}  // namespace
}  // namespace vexlin
