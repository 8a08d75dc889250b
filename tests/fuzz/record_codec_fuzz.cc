// Stored values come from a file anyone can damage, so every decoder must turn
// any bytes into either a record or a store error, without reading out of
// bounds or allocating by a forged length. The first byte picks the decoder;
// the rest is the stored value.
//
// Properties checked on top of the sanitizers:
//   - a failure is a kStoreError with one of the decoding messages;
//   - a success re-encodes to exactly the bytes it was read from (the prefix
//     of the value; bytes after a complete value are ignored), and the
//     encoded-size helpers agree with the encoders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/record_codec.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using vexlin::EngineError;

bool starts_with(const std::string& s, std::string_view prefix) {
  return std::string_view(s).substr(0, prefix.size()) == prefix;
}

void check_error(const EngineError& e) {
  FUZZ_CHECK(e.kind() == EngineError::Kind::kStoreError);
  const std::string& m = e.payload();
  FUZZ_CHECK(m == "io error: unexpected end of file" ||
             starts_with(m, "string is not valid utf8: ") ||
             starts_with(m, "tag for enum is not valid, found ") ||
             starts_with(m, "invalid value: integer `"));
}

// The re-encoding must be the prefix of the input that the decoder consumed.
void check_prefix(std::string_view input, const std::string& encoded) {
  FUZZ_CHECK(encoded.size() <= input.size());
  FUZZ_CHECK(input.substr(0, encoded.size()) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0] % 4;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string encoded;
  switch (which) {
    case 0: {
      auto node = vexlin::decode_node(bytes);
      if (!node.ok()) {
        check_error(node.error());
        break;
      }
      vexlin::encode_node(*node, &encoded);
      FUZZ_CHECK(encoded.size() == vexlin::encoded_node_size(*node));
      check_prefix(bytes, encoded);
      // Compared through the bytes: a damaged value may repeat a property
      // key, and maps with repeated keys do not compare equal to themselves.
      vexlin::Node again;
      FUZZ_CHECK(vexlin::decode_node_into(encoded, &again).ok());
      std::string twice;
      vexlin::encode_node(again, &twice);
      FUZZ_CHECK(twice == encoded);
      break;
    }
    case 1: {
      auto edge = vexlin::decode_edge(bytes);
      if (!edge.ok()) {
        check_error(edge.error());
        break;
      }
      vexlin::encode_edge(*edge, &encoded);
      FUZZ_CHECK(encoded.size() == vexlin::encoded_edge_size(*edge));
      check_prefix(bytes, encoded);
      // Compared through the bytes: a NaN confidence is never == itself.
      vexlin::Edge again;
      FUZZ_CHECK(vexlin::decode_edge_into(encoded, &again).ok());
      std::string twice;
      vexlin::encode_edge(again, &twice);
      FUZZ_CHECK(twice == encoded);
      break;
    }
    case 2: {
      auto texts = vexlin::decode_text_list(bytes);
      if (!texts.ok()) {
        check_error(texts.error());
        break;
      }
      vexlin::encode_text_list(*texts, &encoded);
      check_prefix(bytes, encoded);
      break;
    }
    case 3: {
      auto stamp = vexlin::decode_file_stamp(bytes);
      FUZZ_CHECK(stamp.ok() == (bytes.size() >= 16));
      if (!stamp.ok()) {
        check_error(stamp.error());
        break;
      }
      vexlin::encode_file_stamp(*stamp, &encoded);
      FUZZ_CHECK(encoded.size() == 16);
      check_prefix(bytes, encoded);
      break;
    }
  }
  return 0;
}
