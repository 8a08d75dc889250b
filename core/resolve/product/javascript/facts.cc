// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, as ByteWriter writes them):
//   u32 version
//   u32 scope count, then per scope: u8 kind, u32 parent, text qualified
//     name, u8 flags (1 definition, 2 arrow, 4 static), text extends,
//     text returns
//   u32 binding count, then per binding: u32 scope, text name, u8 kind,
//     text text, text member, u32 target scope, u32 eval scope,
//     u8 on instance
//   u32 call count, then per call: u32 scope, u32 line, text callee, u8 kind
// Decoding checks every length and every scope index.
#include "core/resolve/product/javascript/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::javascript {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: javascript facts"); }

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
    w.u8(static_cast<uint8_t>((s.is_definition ? 1 : 0) | (s.is_arrow ? 2 : 0) |
                              (s.is_static ? 4 : 0)));
    w.text(s.extends);
    w.text(s.returns);
  }
  w.u32(static_cast<uint32_t>(f.bindings.size()));
  for (const Binding& b : f.bindings) {
    w.u32(b.scope);
    w.text(b.name);
    w.u8(static_cast<uint8_t>(b.kind));
    w.text(b.text);
    w.text(b.member);
    w.u32(b.target_scope);
    w.u32(b.eval_scope);
    w.u8(b.on_instance ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.scope);
    w.u32(c.line);
    w.text(c.callee);
    w.u8(static_cast<uint8_t>(c.kind));
  }
  return out;
}

Result<Facts> decode_facts(std::string_view bytes) {
  ByteReader r(bytes);
  Facts f;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kFactsVersion) return damaged();
  auto count = [&](size_t min_size) { return product::read_count(r, min_size, damaged()); };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t scopes, count(30));
  f.scopes.resize(scopes);
  for (Scope& s : f.scopes) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(ScopeKind::kNamespace)) return damaged();
    s.kind = static_cast<ScopeKind>(kind);
    VEXLIN_ASSIGN_OR_RETURN(s.parent, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&s.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t flags, r.u8());
    s.is_definition = (flags & 1) != 0;
    s.is_arrow = (flags & 2) != 0;
    s.is_static = (flags & 4) != 0;
    VEXLIN_TRY_STATUS(r.text_into(&s.extends));
    VEXLIN_TRY_STATUS(r.text_into(&s.returns));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t bindings, count(38));
  f.bindings.resize(bindings);
  for (Binding& b : f.bindings) {
    VEXLIN_ASSIGN_OR_RETURN(b.scope, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&b.name));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(BindingKind::kUnknown)) return damaged();
    b.kind = static_cast<BindingKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&b.text));
    VEXLIN_TRY_STATUS(r.text_into(&b.member));
    VEXLIN_ASSIGN_OR_RETURN(b.target_scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(b.eval_scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint8_t on_instance, r.u8());
    b.on_instance = on_instance != 0;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(17));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.scope, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&c.callee));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(CallKind::kSuperConstructor)) return damaged();
    c.kind = static_cast<CallKind>(kind);
  }
  if (r.remaining() != 0) return damaged();
  // Every scope index must name a scope: the binder follows them unchecked.
  const uint32_t n = static_cast<uint32_t>(f.scopes.size());
  if (n < 2 || f.scopes[kModuleScope].kind != ScopeKind::kModule ||
      f.scopes[kExportsScope].kind != ScopeKind::kExports) {
    return damaged();
  }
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

}  // namespace vexlin::javascript
