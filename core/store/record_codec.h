// The byte encoding of every byte-string value the store keeps: nodes, edges,
// text lists and file stamps. The layout is written out field by field at the
// top of record_codec.cc. Encoders append to a caller-owned buffer so that a
// bulk write can reuse one allocation; decoders take the stored bytes, ignore
// anything after a complete value, and fail with the decoding message as an
// EngineError of kind kStoreError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/graph/node.h"
#include "core/store/record_view.h"
#include "core/store/store.h"

namespace vexlin {

void encode_node(const Node& node, std::string* out);
void encode_edge(const Edge& edge, std::string* out);
// encode_edge's bytes for an edge without properties, from its fields alone.
void encode_plain_edge(uint64_t source, uint64_t target, EdgeType type,
                       std::optional<double> confidence, std::string* out);
// Any sized range of texts; the elements only need to convert to string_view.
template <class Range>
void encode_text_list(const Range& texts, std::string* out);
void encode_file_stamp(const FileStamp& stamp, std::string* out);

// Exact encoded sizes, used to size the memory map before a bulk write.
size_t encoded_node_size(const Node& node);
size_t encoded_edge_size(const Edge& edge);

Result<Node> decode_node(std::string_view bytes);
Result<Edge> decode_edge(std::string_view bytes);
// The same, into a default-constructed record the caller owns (bulk scans
// decode straight into their output vector). On failure *out is unspecified.
Status decode_node_into(std::string_view bytes, Node* out);
Status decode_edge_into(std::string_view bytes, Edge* out);
// The same checks as decode_node / decode_edge, in the same order and with
// the same messages, without copying: *view points into bytes.
Status decode_node_view(std::string_view bytes, NodeView* view);
// The same for bytes known to be the writer's own (a checked seal): texts are
// not checked for UTF-8 again; lengths, tags and variants still are.
Status decode_node_view_trusted(std::string_view bytes, NodeView* view);
Status decode_edge_view(std::string_view bytes, EdgeView* view);
// The careful path behind those two, which reports the first failure; they
// take it only for values their fast path does not accept. Exposed so that
// tests can hold the fast path to it.
Status decode_node_view_checked(std::string_view bytes, NodeView* view);
Status decode_edge_view_checked(std::string_view bytes, EdgeView* view);
Result<std::vector<std::string>> decode_text_list(std::string_view bytes);
// The same as views into bytes (same checks, same messages).
Result<std::vector<std::string_view>> decode_text_list_views(std::string_view bytes);
Result<FileStamp> decode_file_stamp(std::string_view bytes);

// --- implementation of the template ---

void append_u64_le(uint64_t v, std::string* out);

template <class Range>
void encode_text_list(const Range& texts, std::string* out) {
  append_u64_le(static_cast<uint64_t>(std::size(texts)), out);
  for (const auto& t : texts) {
    std::string_view s(t);
    append_u64_le(s.size(), out);
    out->append(s);
  }
}

}  // namespace vexlin
