// Record encoding: the published byte vectors, round trips, and every way a
// stored value can fail to decode.
#include "core/store/record_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace vexlin {
namespace {

// Turns text of hex pairs into raw bytes, one byte per pair, skipping single spaces between pairs.
// Each group must have an even number of digits, and std::stoi throws on a pair that is not hex,
// so a malformed expected vector fails loudly rather than producing bytes.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Uses the codec's own append_u64_le, so hand-built inputs get exactly the integer layout the
// encoder writes.
std::string u64le(uint64_t v) {
  std::string out;
  append_u64_le(v, &out);
  return out;
}

// Keeps the low four bytes of the 64-bit little-endian form, which are exactly the 32-bit value
// when it fits; for example, 2 gives 02 00 00 00.
std::string u32le(uint32_t v) { return u64le(v).substr(0, 4); }

TEST(RecordCodec, WorkedExamplesEncodeAndDecode) {
  Edge edge{7, 12, EdgeType::kCalls, 0.5, {}};
  const std::string edge_bytes = hex_bytes(
      "07 00 00 00 00 00 00 00 0c 00 00 00 00 00 00 00 02 00 00 00 01 00 00 00 00 00 00 e0 3f "
      "00 00 00 00 00 00 00 00");
  std::string out;
  encode_edge(edge, &out);
  EXPECT_EQ(out, edge_bytes);
  // 37 bytes break down as two 8-byte ids, a 4-byte type, a one-byte confidence tag, an 8-byte
  // confidence and an 8-byte property count. The edge without confidence below is the same minus
  // those 8 confidence bytes, 29.
  EXPECT_EQ(out.size(), 37u);
  EXPECT_EQ(encoded_edge_size(edge), 37u);
  EXPECT_EQ(decode_edge(edge_bytes).value(), edge);

  Node node = make_node(NodeLabel::kFunction, "f", "m.f", std::nullopt, 3, 4);
  node.id = 1;
  const std::string node_bytes = hex_bytes(
      "01 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00 00 00 00 00 66 03 00 00 00 00 00 00 00 "
      "6d 2e 66 00 03 00 00 00 04 00 00 00 00 00 00 00 00 00 00 00");
  out.clear();
  encode_node(node, &out);
  EXPECT_EQ(out, node_bytes);
  // 49 bytes break down as an 8-byte id and a 4-byte label, then name and qualified name each as
  // an 8-byte length plus their 1 and 3 bytes. After those come a one-byte file-path tag, two
  // 4-byte line numbers and an 8-byte property count: 8+4+9+11+1+8+8.
  EXPECT_EQ(encoded_node_size(node), 49u);
  EXPECT_EQ(decode_node(node_bytes).value(), node);

  const std::string list_bytes = hex_bytes(
      "02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 61 2e 62 01 00 00 00 00 00 00 00 63");
  out.clear();
  encode_text_list(std::vector<std::string>{"a.b", "c"}, &out);
  EXPECT_EQ(out, list_bytes);
  EXPECT_EQ(decode_text_list(list_bytes).value(), (std::vector<std::string>{"a.b", "c"}));

  const std::string stamp_bytes = hex_bytes("01 00 00 00 00 00 00 00 00 08 00 00 00 00 00 00");
  out.clear();
  encode_file_stamp({1, 2048}, &out);
  EXPECT_EQ(out, stamp_bytes);
  // A stamp is two 64-bit numbers, 16 bytes; the failure table shows 15 bytes are too few.
  EXPECT_EQ(decode_file_stamp(stamp_bytes).value(), (FileStamp{1, 2048}));
}

TEST(RecordCodec, RoundTripsFullRecords) {
  Node node = make_node(NodeLabel::kTest, "t\xc3\xa9st", "p::a/b.py::C.t\xc3\xa9st",
                        std::string("a/b.py"), 10, 20);
  // The largest id, non-ASCII UTF-8 text and an empty property key with an empty value must all
  // survive the round trip unchanged.
  node.id = UINT64_MAX;
  node.properties.set("route_path", "/x");
  node.properties.set("", "");
  std::string bytes;
  encode_node(node, &bytes);
  EXPECT_EQ(bytes.size(), encoded_node_size(node));
  EXPECT_EQ(decode_node(bytes).value(), node);

  // Since -0.0 == 0.0, the edge comparison alone cannot tell the two zeros apart; the signbit
  // check is what proves the sign is kept.
  for (double c : {0.0, -0.0, 1e-300, double(INFINITY)}) {
    Edge edge{1, 2, EdgeType::kDataFlows, c, {}};
    edge.properties.set("co_changes", "3");
    bytes.clear();
    encode_edge(edge, &bytes);
    EXPECT_EQ(bytes.size(), encoded_edge_size(edge));
    Edge back = decode_edge(bytes).value();
    EXPECT_EQ(std::signbit(*back.confidence), std::signbit(c));
    EXPECT_EQ(back, edge);
  }
  Edge plain{5, 6, EdgeType::kContainsFile, std::nullopt, {}};
  bytes.clear();
  encode_edge(plain, &bytes);
  // With no confidence, only the tag byte is written, so the record is 29 bytes.
  EXPECT_EQ(bytes.size(), 29u);
  EXPECT_EQ(decode_edge(bytes).value(), plain);
}

enum class Kind { kNode, kEdge, kList, kStamp };

struct DecodeCase {
  const char* what;
  Kind kind;
  std::string bytes;
  // A null message means the bytes must decode successfully.
  const char* message;  // nullptr: decodes
};

// Reduces each decoder to its status, dropping the decoded value, so all four record kinds can
// share one table of cases.
Status decode(Kind kind, std::string_view bytes) {
  switch (kind) {
    case Kind::kNode:
      if (auto r = decode_node(bytes); !r.ok()) return r.error();
      break;
    case Kind::kEdge:
      if (auto r = decode_edge(bytes); !r.ok()) return r.error();
      break;
    case Kind::kList:
      if (auto r = decode_text_list(bytes); !r.ok()) return r.error();
      break;
    case Kind::kStamp:
      if (auto r = decode_file_stamp(bytes); !r.ok()) return r.error();
      break;
  }
  return Status::ok_status();
}

TEST(RecordCodec, DecodeFailuresCarryTheirMessages) {
  // node_head is a node up to its file-path tag (id 1, label 3, name "f", qualified name "f").
  // edge_head is an edge up to its confidence tag (ids 1 and 2, type 2). tail completes a node
  // after that tag.
  const std::string id = u64le(1);
  const std::string tail = u32le(0) + u32le(0) + u64le(0);  // lines and empty map
  const std::string node_head = id + u32le(3) + u64le(1) + "f" + u64le(1) + "f";
  const std::string edge_head = u64le(1) + u64le(2) + u32le(2);
  const char* kEnd = "io error: unexpected end of file";
  // The cases show labels accepted from 0 to 11 and edge types up to 14, and tags other than 0 and
  // 1 refused. A length or count beyond the remaining bytes, even UINT64_MAX, gives the
  // end-of-file error. Bytes after a complete record, as in the 17-byte stamp and the node
  // followed by "junk", are accepted.
  const DecodeCase cases[] = {
      {"empty node", Kind::kNode, "", kEnd},
      {"label 12", Kind::kNode, id + u32le(12),
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"label u32 max", Kind::kNode, id + u32le(UINT32_MAX),
       "invalid value: integer `4294967295`, expected variant index 0 <= i < 12"},
      {"label 11 is the last valid", Kind::kNode,
       id + u32le(11) + u64le(0) + u64le(0) + '\0' + tail, nullptr},
      {"edge type 15", Kind::kEdge, u64le(1) + u64le(2) + u32le(15),
       "invalid value: integer `15`, expected variant index 0 <= i < 15"},
      {"name length beyond the bytes", Kind::kNode, id + u32le(3) + u64le(UINT64_MAX) + "f", kEnd},
      {"invalid utf8 name", Kind::kNode, id + u32le(3) + u64le(1) + "\xff",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"truncated utf8 name", Kind::kNode, id + u32le(3) + u64le(3) + "a\xe2\x82",
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"surrogate in qualified name", Kind::kNode,
       id + u32le(3) + u64le(1) + "f" + u64le(3) + "\xed\xa0\x80",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"file path tag 2", Kind::kNode, node_head + '\x02', "tag for enum is not valid, found 2"},
      {"confidence tag 255", Kind::kEdge, edge_head + '\xff',
       "tag for enum is not valid, found 255"},
      {"confidence cut short", Kind::kEdge, edge_head + '\x01' + "\x00\x00\x00", kEnd},
      {"property count beyond the bytes", Kind::kEdge, edge_head + '\0' + u64le(UINT64_MAX), kEnd},
      {"invalid utf8 property value", Kind::kEdge,
       edge_head + '\0' + u64le(1) + u64le(1) + "k" + u64le(1) + "\x80",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"list count beyond the bytes", Kind::kList, u64le(1ull << 62), kEnd},
      {"list element cut short", Kind::kList, u64le(1) + u64le(4) + "abc", kEnd},
      {"empty list", Kind::kList, u64le(0), nullptr},
      {"stamp of 15 bytes", Kind::kStamp, std::string(15, '\0'), kEnd},
      {"stamp of 17 bytes", Kind::kStamp, std::string(17, '\x01'), nullptr},
      {"node with trailing bytes", Kind::kNode, node_head + '\0' + tail + "junk", nullptr},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Status s = decode(c.kind, c.bytes);
    if (c.message == nullptr) {
      EXPECT_TRUE(s.ok()) << s.error().payload();
    } else {
      // Failures must match both the error kind and the exact message text; a case expected to
      // decode prints the error if it does not.
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().kind(), EngineError::Kind::kStoreError);
      EXPECT_EQ(s.error().payload(), c.message);
    }
  }
}

// Every strict prefix, from zero bytes to one short of the whole, must fail with the same
// end-of-file message, never with another error and never with success.
TEST(RecordCodec, EveryTruncatedPrefixIsAnUnexpectedEnd) {
  Node node = make_node(NodeLabel::kMethod, "m", "p::f.py::A.m", std::string("f.py"), 1, 2);
  node.id = 42;
  node.properties.set("route_method", "GET,POST");
  Edge edge{3, 4, EdgeType::kCalls, 0.75, {}};
  edge.properties.set("method", "GET");
  std::string node_bytes, edge_bytes, list_bytes;
  encode_node(node, &node_bytes);
  encode_edge(edge, &edge_bytes);
  // The empty element puts a zero length inside the list, so some prefixes end right after a
  // length of zero.
  encode_text_list(std::vector<std::string>{"1:2:CALLS", "", "x"}, &list_bytes);
  for (auto [kind, bytes] : {std::pair{Kind::kNode, node_bytes}, std::pair{Kind::kEdge, edge_bytes},
                             std::pair{Kind::kList, list_bytes}}) {
    // The full value must decode first, so any failure of a prefix can come only from the cut.
    ASSERT_TRUE(decode(kind, bytes).ok());
    for (size_t len = 0; len < bytes.size(); ++len) {
      Status s = decode(kind, std::string_view(bytes).substr(0, len));
      ASSERT_FALSE(s.ok()) << "prefix of " << len << " bytes decoded";
      EXPECT_EQ(s.error().payload(), "io error: unexpected end of file") << len;
    }
  }
}

// The decoder for bytes behind a checked seal skips only the UTF-8 check:
// a cut value or a bad label still fails, with the careful path's message.
TEST(RecordCodec, TrustedNodeViewSkipsOnlyTheUtf8Check) {
  Node node = make_node(NodeLabel::kFunction, "f", "p::a.py::f", std::string("a.py"), 1, 2);
  node.id = 7;
  std::string bytes;
  encode_node(node, &bytes);
  NodeView view;
  // The trusted view reads the same strings as the careful decoder when the bytes are valid.
  ASSERT_TRUE(decode_node_view_trusted(bytes, &view).ok());
  EXPECT_EQ(view.qualified_name, "p::a.py::f");
  EXPECT_EQ(view.file_path, std::optional<std::string_view>("a.py"));

  std::string bad_utf8 = bytes;
  // Offset 20 lies past the 8-byte id, the 4-byte label and the name's 8-byte length, so it is the
  // single byte of "f".
  bad_utf8[20] = '\xff';  // the name's only byte
  EXPECT_FALSE(decode_node_view(bad_utf8, &view).ok());
  EXPECT_TRUE(decode_node_view_trusted(bad_utf8, &view).ok());

  // Skipping the UTF-8 check does not skip bounds checks: each prefix still fails with
  // end-of-file.
  for (size_t len = 0; len < bytes.size(); ++len) {
    Status s = decode_node_view_trusted(std::string_view(bytes).substr(0, len), &view);
    ASSERT_FALSE(s.ok()) << len;
    EXPECT_EQ(s.error().payload(), "io error: unexpected end of file") << len;
  }
  std::string bad_label = bytes;
  // Offset 8 is the low byte of the label; 12 is one past the last valid label.
  bad_label[8] = 12;
  Status s = decode_node_view_trusted(bad_label, &view);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().payload(), "invalid value: integer `12`, expected variant index 0 <= i < 12");
}

// The view decoders try a fast path first and fall back to the careful one
// only when it refuses a value, so the fast path must never accept what the
// careful path rejects, and must read the same fields when both accept.
// Every byte of a few encoded records is set to values that matter to some
// field (tags, label and type bounds, UTF-8 lead and continuation bytes),
// and every prefix is tried.
TEST(RecordCodec, ViewFastPathAgreesWithTheCarefulPath) {
  Node node = make_node(NodeLabel::kMethod, "r\xc3\xa9n", "p::a/\xe2\x82\xac.py::C.r\xc3\xa9n",
                        std::string("a/\xe2\x82\xac.py"), 3, 9);
  node.id = 77;
  node.properties.set("route_path", "/\xf0\x9f\x99\x82");
  Node bare = make_node(NodeLabel::kFile, "f.py", "p::f.py::__file__", std::nullopt, 0, 0);
  Edge edge{3, 4, EdgeType::kCalls, 0.75, {}};
  edge.properties.set("k\xc3\xa9", "v");
  Edge plain{5, 6, EdgeType::kDataFlows, std::nullopt, {}};
  std::vector<std::string> node_values(2), edge_values(2);
  encode_node(node, &node_values[0]);
  encode_node(bare, &node_values[1]);
  encode_edge(edge, &edge_values[0]);
  encode_edge(plain, &edge_values[1]);
  const unsigned char probes[] = {0x00, 0x01, 0x02, 0x0b, 0x0c, 0x0e, 0x0f, 0x20, 0x7f,
                                  0x80, 0xbf, 0xc0, 0xc3, 0xe2, 0xed, 0xf0, 0xf4, 0xff};

  // Produces every prefix, the whole value included, plus one copy per probe per byte position
  // with that byte replaced, so every tag, length, label and string byte meets boundary values.
  auto variants = [&](const std::string& value) {
    std::vector<std::string> out;
    for (size_t len = 0; len <= value.size(); ++len) out.push_back(value.substr(0, len));
    for (size_t pos = 0; pos < value.size(); ++pos) {
      for (unsigned char b : probes) {
        std::string v = value;
        v[pos] = static_cast<char>(b);
        out.push_back(std::move(v));
      }
    }
    return out;
  };
  // These counts are used at the end to check that both outcomes actually occur.
  size_t accepted = 0, rejected = 0;
  for (const std::string& value : node_values) {
    for (const std::string& v : variants(value)) {
      NodeView fast, careful;
      Status a = decode_node_view(v, &fast);
      Status b = decode_node_view_checked(v, &careful);
      // The two paths must agree on whether a variant decodes; printing the variant shows which
      // bytes broke the agreement.
      ASSERT_EQ(a.ok(), b.ok()) << testing::PrintToString(v);
      if (!a.ok()) {
        // Rejections must carry identical messages, since a caller cannot tell which path
        // answered.
        EXPECT_EQ(a.error().payload(), b.error().payload());
        ++rejected;
        continue;
      }
      ++accepted;
      EXPECT_EQ(fast.id, careful.id);
      EXPECT_EQ(fast.label, careful.label);
      EXPECT_EQ(fast.name, careful.name);
      EXPECT_EQ(fast.qualified_name, careful.qualified_name);
      EXPECT_EQ(fast.file_path, careful.file_path);
      EXPECT_EQ(fast.line_start, careful.line_start);
      EXPECT_EQ(fast.line_end, careful.line_end);
      EXPECT_EQ(fast.properties, careful.properties);
    }
  }
  for (const std::string& value : edge_values) {
    for (const std::string& v : variants(value)) {
      EdgeView fast, careful;
      Status a = decode_edge_view(v, &fast);
      Status b = decode_edge_view_checked(v, &careful);
      ASSERT_EQ(a.ok(), b.ok()) << testing::PrintToString(v);
      if (!a.ok()) {
        EXPECT_EQ(a.error().payload(), b.error().payload());
        ++rejected;
        continue;
      }
      ++accepted;
      EXPECT_EQ(fast.source_id, careful.source_id);
      EXPECT_EQ(fast.target_id, careful.target_id);
      EXPECT_EQ(fast.edge_type, careful.edge_type);
      EXPECT_EQ(fast.confidence.has_value(), careful.confidence.has_value());
      // The confidences are compared bit for bit, because == would miss differences such as the
      // sign of a zero that byte probes can produce.
      if (fast.confidence && careful.confidence) {
        EXPECT_EQ(std::memcmp(&*fast.confidence, &*careful.confidence, sizeof(double)), 0);
      }
      EXPECT_EQ(fast.properties, careful.properties);
    }
  }
  // Both outcomes occur often, so neither branch is checked vacuously.
  EXPECT_GT(accepted, 100u);
  // A floor on both counts keeps a change to the probes or records from turning either branch of
  // the comparison into a test of nothing.
  EXPECT_GT(rejected, 100u);
}

}  // namespace
}  // namespace vexlin
