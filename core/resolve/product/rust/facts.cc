// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them; a list of texts as write_texts does):
//   u32 version (1)
//   u32 module count, then per module: u32 parent, text name, u8 declared
//   u32 item count, then per item: u8 kind, u32 module, u32 in_fn, text
//     name, text owner, text result, text qualified name
//   u32 use count, then per use: u32 module, u32 in_fn, texts path, text
//     alias, u8 glob
//   u32 call count, then per call: u32 caller, u32 module, u32 line, texts
//     path, text method, text receiver type
// Decoding checks every length, kind and index (a module's parent comes
// before it).
#include "core/resolve/product/rust/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::rust {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: rust facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.u32(static_cast<uint32_t>(f.modules.size()));
  for (const Module& m : f.modules) {
    w.u32(m.parent);
    w.text(m.name);
    w.u8(m.declared ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(f.items.size()));
  for (const Item& i : f.items) {
    w.u8(static_cast<uint8_t>(i.kind));
    w.u32(i.module);
    w.u32(i.in_fn);
    w.text(i.name);
    w.text(i.owner);
    w.text(i.result);
    w.text(i.qualified_name);
  }
  w.u32(static_cast<uint32_t>(f.uses.size()));
  for (const Use& u : f.uses) {
    w.u32(u.module);
    w.u32(u.in_fn);
    product::write_texts(w, u.path);
    w.text(u.alias);
    w.u8(u.glob ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.caller);
    w.u32(c.module);
    w.u32(c.line);
    product::write_texts(w, c.path);
    w.text(c.method);
    w.text(c.receiver_type);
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
  auto flag = [&]() -> Result<bool> {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t b, r.u8());
    if (b > 1) return damaged();
    return b == 1;
  };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t modules, count(13));
  if (modules == 0) return damaged();
  f.modules.resize(modules);
  for (size_t i = 0; i < f.modules.size(); ++i) {
    Module& m = f.modules[i];
    VEXLIN_ASSIGN_OR_RETURN(m.parent, r.u32());
    if (i == 0 ? m.parent != kNone : m.parent >= i) return damaged();
    VEXLIN_TRY_STATUS(r.text_into(&m.name));
    VEXLIN_ASSIGN_OR_RETURN(m.declared, flag());
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t items, count(41));
  f.items.resize(items);
  for (Item& i : f.items) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(ItemKind::kTraitMethod)) return damaged();
    i.kind = static_cast<ItemKind>(kind);
    VEXLIN_ASSIGN_OR_RETURN(i.module, r.u32());
    if (i.module >= modules) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(i.in_fn, r.u32());
    if (i.in_fn != kNone && i.in_fn >= items) return damaged();
    VEXLIN_TRY_STATUS(r.text_into(&i.name));
    VEXLIN_TRY_STATUS(r.text_into(&i.owner));
    VEXLIN_TRY_STATUS(r.text_into(&i.result));
    VEXLIN_TRY_STATUS(r.text_into(&i.qualified_name));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t uses, count(21));
  f.uses.resize(uses);
  for (Use& u : f.uses) {
    VEXLIN_ASSIGN_OR_RETURN(u.module, r.u32());
    if (u.module >= modules) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(u.in_fn, r.u32());
    if (u.in_fn != kNone && u.in_fn >= items) return damaged();
    VEXLIN_TRY_STATUS(product::read_texts(r, &u.path, damaged()));
    VEXLIN_TRY_STATUS(r.text_into(&u.alias));
    VEXLIN_ASSIGN_OR_RETURN(u.glob, flag());
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(32));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.caller, r.u32());
    if (c.caller != kNone && c.caller >= items) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.module, r.u32());
    if (c.module >= modules) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(product::read_texts(r, &c.path, damaged()));
    VEXLIN_TRY_STATUS(r.text_into(&c.method));
    VEXLIN_TRY_STATUS(r.text_into(&c.receiver_type));
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::rust
