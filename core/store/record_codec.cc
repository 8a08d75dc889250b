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
//   label >= 12 / edge type >= 15    "invalid value: integer `N`, expected variant index 0 <= i <
//   12"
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

// Checks an encoded map (every text's length and UTF-8) and returns its bytes.
Result<std::string_view> check_properties(ByteReader& r) {
  const size_t start = r.position();
  size_t reserve = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(16, &reserve));
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_TRY_STATUS(r.text_view());
    VEXLIN_TRY_STATUS(r.text_view());
  }
  return r.bytes().substr(start, r.position() - start);
}

// Copies a map that check_properties accepted (so it cannot fail; the reads
// stay checked all the same).
Status copy_properties(std::string_view checked, PropertyMap* map) {
  ByteReader r(checked);
  size_t reserve = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(16, &reserve));
  if (n == 0) return Status::ok_status();
  map->reserve(reserve);
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_ASSIGN_OR_RETURN(std::string_view key, r.text_view());
    VEXLIN_ASSIGN_OR_RETURN(std::string_view value, r.text_view());
    map->append_raw(std::string(key), std::string(value));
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

namespace {

// An edge's fields before its property map.
void encode_edge_head(uint64_t source, uint64_t target, EdgeType type,
                      std::optional<double> confidence, ByteWriter& w) {
  w.u64(source);
  w.u64(target);
  w.u32(static_cast<uint32_t>(type));
  if (confidence) {
    w.u8(1);
    w.f64(*confidence);
  } else {
    w.u8(0);
  }
}

}  // namespace

void encode_edge(const Edge& edge, std::string* out) {
  ByteWriter w(out);
  encode_edge_head(edge.source_id, edge.target_id, edge.edge_type, edge.confidence, w);
  encode_properties(edge.properties, w);
}

void encode_plain_edge(uint64_t source, uint64_t target, EdgeType type,
                       std::optional<double> confidence, std::string* out) {
  ByteWriter w(out);
  encode_edge_head(source, target, type, confidence, w);
  w.u64(0);  // an empty property map
}

size_t encoded_edge_size(const Edge& edge) {
  return 21 + (edge.confidence ? 8 : 0) + properties_size(edge.properties);
}

void encode_file_stamp(const FileStamp& stamp, std::string* out) {
  ByteWriter w(out);
  w.u64(stamp.mtime);
  w.u64(stamp.size);
}

Status decode_node_view_checked(std::string_view bytes, NodeView* view) {
  ByteReader r(bytes);
  VEXLIN_ASSIGN_OR_RETURN(view->id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(uint32_t label, r.u32());
  if (label >= kNodeLabelCount) return invalid_variant(label, kNodeLabelCount);
  view->label = static_cast<NodeLabel>(label);
  VEXLIN_ASSIGN_OR_RETURN(view->name, r.text_view());
  VEXLIN_ASSIGN_OR_RETURN(view->qualified_name, r.text_view());
  VEXLIN_ASSIGN_OR_RETURN(bool has_path, r.option_tag());
  if (has_path) {
    VEXLIN_ASSIGN_OR_RETURN(view->file_path, r.text_view());
  } else {
    view->file_path.reset();
  }
  VEXLIN_ASSIGN_OR_RETURN(view->line_start, r.u32());
  VEXLIN_ASSIGN_OR_RETURN(view->line_end, r.u32());
  VEXLIN_ASSIGN_OR_RETURN(view->properties, check_properties(r));
  view->encoded = bytes;
  return Status::ok_status();
}

Status decode_edge_view_checked(std::string_view bytes, EdgeView* view) {
  ByteReader r(bytes);
  VEXLIN_ASSIGN_OR_RETURN(view->source_id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(view->target_id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(uint32_t type, r.u32());
  if (type >= kEdgeTypeCount) return invalid_variant(type, kEdgeTypeCount);
  view->edge_type = static_cast<EdgeType>(type);
  VEXLIN_ASSIGN_OR_RETURN(bool has_confidence, r.option_tag());
  if (has_confidence) {
    VEXLIN_ASSIGN_OR_RETURN(view->confidence, r.f64());
  } else {
    view->confidence.reset();
  }
  VEXLIN_ASSIGN_OR_RETURN(view->properties, check_properties(r));
  view->encoded = bytes;
  return Status::ok_status();
}

namespace {

// The fast path of the view decoders: the same checks as the ByteReader
// path above, on raw pointers, answering only whether the value passes. It
// must never accept what that path rejects (it may reject more, at the cost
// of a second, careful read), which the codec tests check on mutated values.
// The careful path then names the first failure, so every message still
// comes from one place.
class FastReader {
 public:
  // trusted: the bytes are known to be the writer's own (a file whose seal
  // was checked against them), so texts are not checked for UTF-8 again;
  // every length is still checked against the value's end.
  explicit FastReader(std::string_view bytes, bool trusted = false)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()), trusted_(trusted) {}

  bool u32(uint32_t* v) {
    if (end_ - p_ < 4) return false;
    *v = ByteReader::load_le<uint32_t>(p_);
    p_ += 4;
    return true;
  }
  bool u64(uint64_t* v) {
    if (end_ - p_ < 8) return false;
    *v = ByteReader::load_le<uint64_t>(p_);
    p_ += 8;
    return true;
  }
  bool text(std::string_view* out) {
    uint64_t len;
    if (!u64(&len) || len > static_cast<uint64_t>(end_ - p_)) return false;
    *out = std::string_view(p_, static_cast<size_t>(len));
    p_ += len;
    return trusted_ || ByteReader::is_ascii(*out) || !check_utf8(*out).has_value();
  }
  bool option_tag(bool* present) {
    if (p_ == end_) return false;
    const unsigned char tag = static_cast<unsigned char>(*p_++);
    if (tag > 1) return false;
    *present = tag == 1;
    return true;
  }
  bool properties(std::string_view* out) {
    const char* start = p_;
    uint64_t n;
    if (!u64(&n)) return false;
    std::string_view key, value;
    for (uint64_t i = 0; i < n; ++i) {
      if (!text(&key) || !text(&value)) return false;
    }
    *out = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

 private:
  const char* p_;
  const char* end_;
  bool trusted_;
};

bool fast_node_view(std::string_view bytes, NodeView* view, bool trusted = false) {
  FastReader r(bytes, trusted);
  uint32_t label;
  if (!r.u64(&view->id) || !r.u32(&label) || label >= kNodeLabelCount) return false;
  view->label = static_cast<NodeLabel>(label);
  if (!r.text(&view->name) || !r.text(&view->qualified_name)) return false;
  bool has_path;
  if (!r.option_tag(&has_path)) return false;
  if (has_path) {
    std::string_view path;
    if (!r.text(&path)) return false;
    view->file_path = path;
  } else {
    view->file_path.reset();
  }
  if (!r.u32(&view->line_start) || !r.u32(&view->line_end)) return false;
  if (!r.properties(&view->properties)) return false;
  view->encoded = bytes;
  return true;
}

bool fast_edge_view(std::string_view bytes, EdgeView* view) {
  FastReader r(bytes);
  uint32_t type;
  if (!r.u64(&view->source_id) || !r.u64(&view->target_id) || !r.u32(&type) ||
      type >= kEdgeTypeCount) {
    return false;
  }
  view->edge_type = static_cast<EdgeType>(type);
  bool has_confidence;
  if (!r.option_tag(&has_confidence)) return false;
  if (has_confidence) {
    uint64_t bits;
    if (!r.u64(&bits)) return false;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    view->confidence = d;
  } else {
    view->confidence.reset();
  }
  if (!r.properties(&view->properties)) return false;
  view->encoded = bytes;
  return true;
}

}  // namespace

// The views and the full decoders share one checking path, so a value fails
// (or passes) the same way, with the same message, whichever reads it.
Status decode_node_view(std::string_view bytes, NodeView* view) {
  if (fast_node_view(bytes, view)) return Status::ok_status();
  return decode_node_view_checked(bytes, view);
}

Status decode_node_view_trusted(std::string_view bytes, NodeView* view) {
  if (fast_node_view(bytes, view, /*trusted=*/true)) return Status::ok_status();
  return decode_node_view_checked(bytes, view);
}

Status decode_edge_view(std::string_view bytes, EdgeView* view) {
  if (fast_edge_view(bytes, view)) return Status::ok_status();
  return decode_edge_view_checked(bytes, view);
}

Status decode_node_into(std::string_view bytes, Node* node) {
  NodeView view;
  VEXLIN_TRY_STATUS(decode_node_view(bytes, &view));
  node->id = view.id;
  node->label = view.label;
  node->name.assign(view.name);
  node->qualified_name.assign(view.qualified_name);
  if (view.file_path) node->file_path.emplace(*view.file_path);
  node->line_start = view.line_start;
  node->line_end = view.line_end;
  return copy_properties(view.properties, &node->properties);
}

Status decode_edge_into(std::string_view bytes, Edge* edge) {
  EdgeView view;
  VEXLIN_TRY_STATUS(decode_edge_view(bytes, &view));
  edge->source_id = view.source_id;
  edge->target_id = view.target_id;
  edge->edge_type = view.edge_type;
  edge->confidence = view.confidence;
  return copy_properties(view.properties, &edge->properties);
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
