// Layout of encoded facts (all integers u32 little-endian, texts u64 length
// then bytes, as ByteWriter writes them):
//   u32 version (1)
//   u32 scope count, then per scope: u8 kind, u32 parent, text qualified
//     name, u8 flags (1 static, 2 classmethod, 4 fixture, 8 async,
//     16 yields), u32 base count, bases, text return annotation, text
//     returned
//   u32 binding count, then per binding: u32 scope, text name, u8 kind,
//     text text, text member, u32 level, u32 target scope, u32 position,
//     u32 eval scope, u8 instance attribute
//   u32 call count, then per call: u32 scope, u32 line, text callee,
//     u8 via super
// Decoding checks every length and every scope index.
#include "core/resolve/product/python/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::python {
namespace {

constexpr uint32_t kFactsVersion = 3;

EngineError damaged() { return EngineError::store("update state damaged: python facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.u32(static_cast<uint32_t>(f.scopes.size()));
  for (const Scope& s : f.scopes) {
    w.u8(static_cast<uint8_t>(s.kind));
    w.u32(s.parent);
    w.text(s.qualified_name);
    w.u8(static_cast<uint8_t>((s.is_static ? 1 : 0) | (s.is_classmethod ? 2 : 0) |
                              (s.is_fixture ? 4 : 0) | (s.is_async ? 8 : 0) | (s.yields ? 16 : 0)));
    product::write_texts(w, s.bases);
    w.text(s.returns);
    w.text(s.returned);
  }
  w.u32(static_cast<uint32_t>(f.bindings.size()));
  for (const Binding& b : f.bindings) {
    w.u32(b.scope);
    w.text(b.name);
    w.u8(static_cast<uint8_t>(b.kind));
    w.text(b.text);
    w.text(b.member);
    w.u32(b.level);
    w.u32(b.target_scope);
    w.u32(b.position);
    w.u32(b.eval_scope);
    w.u8(b.instance_attribute ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.scope);
    w.u32(c.line);
    w.text(c.callee);
    w.u8(c.via_super ? 1 : 0);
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
  VEXLIN_ASSIGN_OR_RETURN(uint32_t scopes, count(34));
  f.scopes.resize(scopes);
  for (Scope& s : f.scopes) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(ScopeKind::kFunction)) return damaged();
    s.kind = static_cast<ScopeKind>(kind);
    VEXLIN_ASSIGN_OR_RETURN(s.parent, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&s.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t flags, r.u8());
    s.is_static = (flags & 1) != 0;
    s.is_classmethod = (flags & 2) != 0;
    s.is_fixture = (flags & 4) != 0;
    s.is_async = (flags & 8) != 0;
    s.yields = (flags & 16) != 0;
    VEXLIN_TRY_STATUS(product::read_texts(r, &s.bases, damaged()));
    VEXLIN_TRY_STATUS(r.text_into(&s.returns));
    VEXLIN_TRY_STATUS(r.text_into(&s.returned));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t bindings, count(46));
  f.bindings.resize(bindings);
  for (Binding& b : f.bindings) {
    VEXLIN_ASSIGN_OR_RETURN(b.scope, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&b.name));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(BindingKind::kAwaited)) return damaged();
    b.kind = static_cast<BindingKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&b.text));
    VEXLIN_TRY_STATUS(r.text_into(&b.member));
    VEXLIN_ASSIGN_OR_RETURN(b.level, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(b.target_scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(b.position, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(b.eval_scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint8_t attr, r.u8());
    b.instance_attribute = attr != 0;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(17));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&c.callee));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t via_super, r.u8());
    c.via_super = via_super != 0;
  }
  if (r.remaining() != 0) return damaged();
  // Every scope index must name a scope: the binder follows them unchecked.
  const uint32_t n = static_cast<uint32_t>(f.scopes.size());
  if (n == 0 || f.scopes[0].kind != ScopeKind::kModule) return damaged();
  for (uint32_t i = 1; i < n; ++i) {
    if (f.scopes[i].parent >= i) return damaged();  // parents come first
  }
  for (const Binding& b : f.bindings) {
    if (b.scope >= n || b.eval_scope >= n) return damaged();
    if (b.kind == BindingKind::kDefinition && b.target_scope >= n) return damaged();
  }
  for (const Call& c : f.calls) {
    if (c.scope >= n) return damaged();
  }
  return f;
}

}  // namespace vexlin::python
