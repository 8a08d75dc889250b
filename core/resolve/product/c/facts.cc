// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them):
//   u32 version (1)
//   u32 include count, then per include: u8 angle, text path
//   u32 function count, then per function: u8 static, text name,
//     text qualified name
//   texts declared, texts hidden (u32 count, then each text)
//   u32 call count, then per call: u32 caller, u32 line, text name
// Decoding checks every length, every flag and every caller index.
#include "core/resolve/product/c/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::c {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: c facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.u32(static_cast<uint32_t>(f.includes.size()));
  for (const Include& i : f.includes) {
    w.u8(i.angle ? 1 : 0);
    w.text(i.path);
  }
  w.u32(static_cast<uint32_t>(f.functions.size()));
  for (const Function& fn : f.functions) {
    w.u8(fn.is_static ? 1 : 0);
    w.text(fn.name);
    w.text(fn.qualified_name);
  }
  product::write_texts(w, f.declared);
  product::write_texts(w, f.hidden);
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.caller);
    w.u32(c.line);
    w.text(c.name);
  }
  return out;
}

Result<Facts> decode_facts(std::string_view bytes) {
  ByteReader r(bytes);
  Facts f;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFactsVersion) return damaged();
  // Each element takes at least this many bytes: counts are checked
  // against what is left before anything is reserved.
  auto count = [&](size_t min_size) { return product::read_count(r, min_size, damaged()); };
  auto flag = [&](bool* out) -> Status {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t b, r.u8());
    if (b > 1) return damaged();
    *out = b == 1;
    return Status();
  };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t includes, count(9));
  f.includes.resize(includes);
  for (Include& i : f.includes) {
    VEXLIN_TRY_STATUS(flag(&i.angle));
    VEXLIN_TRY_STATUS(r.text_into(&i.path));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t functions, count(17));
  f.functions.resize(functions);
  for (Function& fn : f.functions) {
    VEXLIN_TRY_STATUS(flag(&fn.is_static));
    VEXLIN_TRY_STATUS(r.text_into(&fn.name));
    VEXLIN_TRY_STATUS(r.text_into(&fn.qualified_name));
  }
  VEXLIN_TRY_STATUS(product::read_texts(r, &f.declared, damaged()));
  VEXLIN_TRY_STATUS(product::read_texts(r, &f.hidden, damaged()));
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(16));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.caller, r.u32());
    if (c.caller != kNoFunction && c.caller >= f.functions.size()) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&c.name));
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::c
