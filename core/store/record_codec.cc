// Record encoding of the store's byte-string values.
//
// Primitive items (all little-endian, no padding, no tags, no headers):
//   u32      4 bytes
//   u64      8 bytes
//   f64      8 bytes, IEEE 754 binary64 bit pattern
//   text     u64 byte length, then the UTF-8 bytes (no terminator)
//   option   u8 tag: 0 = absent; 1 = present, followed by the value
//   enum     u32 position in declaration order (never renumber: NodeLabel
//            0..11, EdgeType 0..14, see core/graph/labels.h)
//   list     u64 element count, then the elements
//   map      u64 entry count, then key text, value text per entry, in the
//            in-memory map's iteration order (not significant)
//
// Node value (45 bytes + name + qualified_name [+ 8 + path] + properties):
//   off 0   u64     id
//   off 8   u32     label (NodeLabel position, < 12)
//   off 12  text    name
//           text    qualified_name
//           option  file_path (text)
//           u32     line_start
//           u32     line_end
//           map     properties
//
// Edge value (29 bytes [+ 8 with a confidence] + properties):
//   off 0   u64     source_id
//   off 8   u64     target_id
//   off 16  u32     edge_type (EdgeType position, < 15)
//   off 20  option  confidence (f64)
//           map     properties
//
// Text list value ("nodes_by_file", "edges_by_source", "edges_by_target"):
//   u64 count, then count texts, in the order they were appended.
//
// File stamp value ("file_hashes"), exactly 16 bytes:
//   off 0   u64     modification time, whole seconds since the epoch (0 = unknown)
//   off 8   u64     size in bytes
//
// Decoding failures and their messages:
//   bytes end inside a field         "io error: unexpected end of file"
//   text not valid UTF-8             "string is not valid utf8: " + Utf8Error description
//   option tag other than 0 or 1     "tag for enum is not valid, found N"
//   label >= 12 / edge type >= 15    "invalid value: integer `N`, expected variant index 0 <= i < 12"
//                                    (resp. "< 15")
// Bytes after a complete value are ignored.
#include "core/store/record_codec.h"

#include "core/store/byte_reader.h"

namespace vexlin {

void append_u64_le(uint64_t v, std::string* out) { ByteWriter(out).u64(v); }

namespace {

void encode_properties(const PropertyMap& properties, ByteWriter& w) {
  w.u64(properties.size());
  for (const auto& [key, value] : properties) {
    w.text(key);
    w.text(value);
  }
}

size_t properties_size(const PropertyMap& properties) {
  size_t n = 8;
  for (const auto& [key, value] : properties) n += 16 + key.size() + value.size();
  return n;
}

Status decode_properties(ByteReader& r, PropertyMap* map) {
  size_t reserve = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(16, &reserve));
  if (n == 0) return Status::ok_status();
  map->reserve(reserve);
  for (uint64_t i = 0; i < n; ++i) {
    std::string key, value;
    VEXLIN_TRY_STATUS(r.text_into(&key));
    VEXLIN_TRY_STATUS(r.text_into(&value));
    map->append_raw(std::move(key), std::move(value));
  }
  return Status::ok_status();
}

EngineError invalid_variant(uint32_t found, uint32_t count) {
  return EngineError::store("invalid value: integer `" + std::to_string(found) +
                            "`, expected variant index 0 <= i < " + std::to_string(count));
}

}  // namespace

void encode_node(const Node& node, std::string* out) {
  ByteWriter w(out);
  w.u64(node.id);
  w.u32(static_cast<uint32_t>(node.label));
  w.text(node.name);
  w.text(node.qualified_name);
  if (node.file_path) {
    w.u8(1);
    w.text(*node.file_path);
  } else {
    w.u8(0);
  }
  w.u32(node.line_start);
  w.u32(node.line_end);
  encode_properties(node.properties, w);
}

size_t encoded_node_size(const Node& node) {
  return 37 + node.name.size() + node.qualified_name.size() +
         (node.file_path ? 8 + node.file_path->size() : 0) + properties_size(node.properties);
}

void encode_edge(const Edge& edge, std::string* out) {
  ByteWriter w(out);
  w.u64(edge.source_id);
  w.u64(edge.target_id);
  w.u32(static_cast<uint32_t>(edge.edge_type));
  if (edge.confidence) {
    w.u8(1);
    w.f64(*edge.confidence);
  } else {
    w.u8(0);
  }
  encode_properties(edge.properties, w);
}

size_t encoded_edge_size(const Edge& edge) {
  return 21 + (edge.confidence ? 8 : 0) + properties_size(edge.properties);
}

void encode_file_stamp(const FileStamp& stamp, std::string* out) {
  ByteWriter w(out);
  w.u64(stamp.mtime);
  w.u64(stamp.size);
}

Status decode_node_into(std::string_view bytes, Node* node) {
  ByteReader r(bytes);
  VEXLIN_ASSIGN_OR_RETURN(node->id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(uint32_t label, r.u32());
  if (label >= kNodeLabelCount) return invalid_variant(label, kNodeLabelCount);
  node->label = static_cast<NodeLabel>(label);
  VEXLIN_TRY_STATUS(r.text_into(&node->name));
  VEXLIN_TRY_STATUS(r.text_into(&node->qualified_name));
  VEXLIN_ASSIGN_OR_RETURN(bool has_path, r.option_tag());
  if (has_path) {
    node->file_path.emplace();
    VEXLIN_TRY_STATUS(r.text_into(&*node->file_path));
  }
  VEXLIN_ASSIGN_OR_RETURN(node->line_start, r.u32());
  VEXLIN_ASSIGN_OR_RETURN(node->line_end, r.u32());
  return decode_properties(r, &node->properties);
}

Status decode_edge_into(std::string_view bytes, Edge* edge) {
  ByteReader r(bytes);
  VEXLIN_ASSIGN_OR_RETURN(edge->source_id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(edge->target_id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(uint32_t type, r.u32());
  if (type >= kEdgeTypeCount) return invalid_variant(type, kEdgeTypeCount);
  edge->edge_type = static_cast<EdgeType>(type);
  VEXLIN_ASSIGN_OR_RETURN(bool has_confidence, r.option_tag());
  if (has_confidence) {
    VEXLIN_ASSIGN_OR_RETURN(edge->confidence, r.f64());
  }
  return decode_properties(r, &edge->properties);
}

Result<Node> decode_node(std::string_view bytes) {
  Node node;
  VEXLIN_TRY_STATUS(decode_node_into(bytes, &node));
  return node;
}

Result<Edge> decode_edge(std::string_view bytes) {
  Edge edge;
  VEXLIN_TRY_STATUS(decode_edge_into(bytes, &edge));
  return edge;
}

Result<std::vector<std::string>> decode_text_list(std::string_view bytes) {
  ByteReader r(bytes);
  size_t reserve = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(8, &reserve));
  std::vector<std::string> out;
  out.reserve(reserve);
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_ASSIGN_OR_RETURN(std::string text, r.text());
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::vector<std::string_view>> decode_text_list_views(std::string_view bytes) {
  ByteReader r(bytes);
  size_t reserve = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(8, &reserve));
  std::vector<std::string_view> out;
  out.reserve(reserve);
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_ASSIGN_OR_RETURN(std::string_view text, r.text_view());
    out.push_back(text);
  }
  return out;
}

Result<FileStamp> decode_file_stamp(std::string_view bytes) {
  ByteReader r(bytes);
  FileStamp stamp;
  VEXLIN_ASSIGN_OR_RETURN(stamp.mtime, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(stamp.size, r.u64());
  return stamp;
}

}  // namespace vexlin
