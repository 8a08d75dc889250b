// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them; a list of texts as write_texts does):
//   u32 version (1)
//   u32 item count, then per item: u8 kind, text name, text owner, text
//     superclass, texts nesting, u8 mixes, text qualified name
//   u32 call count, then per call: u32 caller, u32 line, text receiver,
//     text name, u8 singleton, text self class, texts nesting
// Decoding checks every length, kind and caller index.
#include "core/resolve/product/ruby/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::ruby {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: ruby facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.u32(static_cast<uint32_t>(f.items.size()));
  for (const Item& i : f.items) {
    w.u8(static_cast<uint8_t>(i.kind));
    w.text(i.name);
    w.text(i.owner);
    w.text(i.superclass);
    product::write_texts(w, i.nesting);
    w.u8(i.mixes ? 1 : 0);
    w.text(i.qualified_name);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.caller);
    w.u32(c.line);
    w.text(c.receiver);
    w.text(c.name);
    w.u8(c.singleton ? 1 : 0);
    w.text(c.self_class);
    product::write_texts(w, c.nesting);
  }
  return out;
}

Result<Facts> decode_facts(std::string_view bytes) {
  ByteReader r(bytes);
  Facts f;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFactsVersion) return damaged();
  auto count = [&](size_t min_size) { return product::read_count(r, min_size, damaged()); };
  auto flag = [&]() -> Result<bool> {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t b, r.u8());
    if (b > 1) return damaged();
    return b == 1;
  };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t items, count(38));
  f.items.resize(items);
  for (Item& i : f.items) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(ItemKind::kFunction)) return damaged();
    i.kind = static_cast<ItemKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&i.name));
    VEXLIN_TRY_STATUS(r.text_into(&i.owner));
    VEXLIN_TRY_STATUS(r.text_into(&i.superclass));
    VEXLIN_TRY_STATUS(product::read_texts(r, &i.nesting, damaged()));
    VEXLIN_ASSIGN_OR_RETURN(i.mixes, flag());
    VEXLIN_TRY_STATUS(r.text_into(&i.qualified_name));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(37));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.caller, r.u32());
    if (c.caller != kNone && c.caller >= items) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&c.receiver));
    VEXLIN_TRY_STATUS(r.text_into(&c.name));
    VEXLIN_ASSIGN_OR_RETURN(c.singleton, flag());
    VEXLIN_TRY_STATUS(r.text_into(&c.self_class));
    VEXLIN_TRY_STATUS(product::read_texts(r, &c.nesting, damaged()));
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::ruby
