// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them):
//   u32 version (1)
//   u32 type count, then per type: u8 kind, text fqn, text qualified name,
//     text parent, texts traits, texts interfaces (u32 count, then each text)
//   u32 function count, then per function: text name, text fqn,
//     text qualified name, u32 type
//   u32 call count, then per call: u32 caller, u32 line, u8 kind,
//     text name, text target, text fallback, u32 type
// Decoding checks every length, every kind and every index.
#include "core/resolve/product/php/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::php {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: php facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.u32(static_cast<uint32_t>(f.types.size()));
  for (const Type& t : f.types) {
    w.u8(static_cast<uint8_t>(t.kind));
    w.text(t.fqn);
    w.text(t.qualified_name);
    w.text(t.parent);
    product::write_texts(w, t.traits);
    product::write_texts(w, t.interfaces);
  }
  w.u32(static_cast<uint32_t>(f.functions.size()));
  for (const Function& fn : f.functions) {
    w.text(fn.name);
    w.text(fn.fqn);
    w.text(fn.qualified_name);
    w.u32(fn.type);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.caller);
    w.u32(c.line);
    w.u8(static_cast<uint8_t>(c.kind));
    w.text(c.name);
    w.text(c.target);
    w.text(c.fallback);
    w.u32(c.type);
  }
  return out;
}

Result<Facts> decode_facts(std::string_view bytes) {
  ByteReader r(bytes);
  Facts f;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFactsVersion) return damaged();
  auto count = [&](size_t min_size) { return product::read_count(r, min_size, damaged()); };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t types, count(33));
  f.types.resize(types);
  for (Type& t : f.types) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(TypeKind::kEnum)) return damaged();
    t.kind = static_cast<TypeKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&t.fqn));
    VEXLIN_TRY_STATUS(r.text_into(&t.qualified_name));
    VEXLIN_TRY_STATUS(r.text_into(&t.parent));
    VEXLIN_TRY_STATUS(product::read_texts(r, &t.traits, damaged()));
    VEXLIN_TRY_STATUS(product::read_texts(r, &t.interfaces, damaged()));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t functions, count(28));
  f.functions.resize(functions);
  for (Function& fn : f.functions) {
    VEXLIN_TRY_STATUS(r.text_into(&fn.name));
    VEXLIN_TRY_STATUS(r.text_into(&fn.fqn));
    VEXLIN_TRY_STATUS(r.text_into(&fn.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(fn.type, r.u32());
    if (fn.type != kNone && fn.type >= f.types.size()) return damaged();
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(37));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.caller, r.u32());
    if (c.caller != kNone && c.caller >= f.functions.size()) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(CallKind::kTyped)) return damaged();
    c.kind = static_cast<CallKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&c.name));
    VEXLIN_TRY_STATUS(r.text_into(&c.target));
    VEXLIN_TRY_STATUS(r.text_into(&c.fallback));
    VEXLIN_ASSIGN_OR_RETURN(c.type, r.u32());
    if (c.type != kNone && c.type >= f.types.size()) return damaged();
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::php
