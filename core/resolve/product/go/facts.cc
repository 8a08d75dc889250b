// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them):
//   u32 version (1), text package
//   u32 import count, then per import: text name, text path
//   u32 decl count, then per decl: u8 kind, text name, text receiver,
//     text qualified name, text result
//   u32 call count, then per call: u32 caller, u32 line, text operand,
//     text name, text operand type
// Decoding checks every length, every kind and every caller index.
#include "core/resolve/product/go/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::go {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: go facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.text(f.package);
  w.u32(static_cast<uint32_t>(f.imports.size()));
  for (const Import& i : f.imports) {
    w.text(i.name);
    w.text(i.path);
  }
  w.u32(static_cast<uint32_t>(f.decls.size()));
  for (const Decl& d : f.decls) {
    w.u8(static_cast<uint8_t>(d.kind));
    w.text(d.name);
    w.text(d.receiver);
    w.text(d.qualified_name);
    w.text(d.result);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.caller);
    w.u32(c.line);
    w.text(c.operand);
    w.text(c.name);
    w.text(c.operand_type);
  }
  return out;
}

Result<Facts> decode_facts(std::string_view bytes) {
  ByteReader r(bytes);
  Facts f;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFactsVersion) return damaged();
  VEXLIN_TRY_STATUS(r.text_into(&f.package));
  // Each element takes at least this many bytes: counts are checked
  // against what is left before anything is reserved.
  auto count = [&](size_t min_size) { return product::read_count(r, min_size, damaged()); };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t imports, count(16));
  f.imports.resize(imports);
  for (Import& i : f.imports) {
    VEXLIN_TRY_STATUS(r.text_into(&i.name));
    VEXLIN_TRY_STATUS(r.text_into(&i.path));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t decls, count(33));
  f.decls.resize(decls);
  for (Decl& d : f.decls) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(DeclKind::kValue)) return damaged();
    d.kind = static_cast<DeclKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&d.name));
    VEXLIN_TRY_STATUS(r.text_into(&d.receiver));
    VEXLIN_TRY_STATUS(r.text_into(&d.qualified_name));
    VEXLIN_TRY_STATUS(r.text_into(&d.result));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(32));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.caller, r.u32());
    if (c.caller != kNoDecl && c.caller >= f.decls.size()) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&c.operand));
    VEXLIN_TRY_STATUS(r.text_into(&c.name));
    VEXLIN_TRY_STATUS(r.text_into(&c.operand_type));
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::go
