// Layout of encoded facts (integers u32 little-endian, texts u64 length then
// bytes, lists u32 count then texts, as ByteWriter writes them):
//   u32 version (1), text package
//   imports: text path, u8 flags (1 static, 2 on demand)
//   types: u32 outer, text name, text qualified name, text super type,
//     list interfaces, list type parameters, u8 local
//   methods: u32 type, text name, text qualified name, u8 flags (1
//     constructor, 2 varargs), u32 arity, text parameters, list type
//     parameters
//   variables: u32 owner, u8 field, text name, text type
//   calls: u32 type, u32 method, u32 line, u32 arguments, u8 kind,
//     text operand, text name
// Decoding checks every length, every kind and every index.
#include "core/resolve/product/java/facts.h"

#include "core/resolve/product/facts_codec.h"
#include "core/store/byte_reader.h"

namespace vexlin::java {
namespace {

constexpr uint32_t kFactsVersion = 1;

EngineError damaged() { return EngineError::store("update state damaged: java facts"); }

}  // namespace

std::string encode_facts(const Facts& f) {
  std::string out;
  ByteWriter w(&out);
  w.u32(kFactsVersion);
  w.text(f.package);
  w.u32(static_cast<uint32_t>(f.imports.size()));
  for (const Import& i : f.imports) {
    w.text(i.path);
    w.u8(static_cast<uint8_t>((i.is_static ? 1 : 0) | (i.on_demand ? 2 : 0)));
  }
  w.u32(static_cast<uint32_t>(f.types.size()));
  for (const Type& t : f.types) {
    w.u32(t.outer);
    w.text(t.name);
    w.text(t.qualified_name);
    w.text(t.super_type);
    product::write_texts(w, t.interfaces);
    product::write_texts(w, t.type_parameters);
    w.u8(t.local ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(f.methods.size()));
  for (const Method& m : f.methods) {
    w.u32(m.type);
    w.text(m.name);
    w.text(m.qualified_name);
    w.u8(static_cast<uint8_t>((m.constructor ? 1 : 0) | (m.varargs ? 2 : 0)));
    w.u32(m.arity);
    w.text(m.parameters);
    product::write_texts(w, m.type_parameters);
  }
  w.u32(static_cast<uint32_t>(f.variables.size()));
  for (const Variable& v : f.variables) {
    w.u32(v.owner);
    w.u8(v.field ? 1 : 0);
    w.text(v.name);
    w.text(v.type);
  }
  w.u32(static_cast<uint32_t>(f.calls.size()));
  for (const Call& c : f.calls) {
    w.u32(c.type);
    w.u32(c.method);
    w.u32(c.line);
    w.u32(c.arguments);
    w.u8(static_cast<uint8_t>(c.kind));
    w.text(c.operand);
    w.text(c.name);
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
  auto list = [&](std::vector<std::string>& out) {
    return product::read_texts(r, &out, damaged());
  };
  VEXLIN_ASSIGN_OR_RETURN(uint32_t imports, count(9));
  f.imports.resize(imports);
  for (Import& i : f.imports) {
    VEXLIN_TRY_STATUS(r.text_into(&i.path));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t flags, r.u8());
    if (flags > 3) return damaged();
    i.is_static = (flags & 1) != 0;
    i.on_demand = (flags & 2) != 0;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t types, count(37));
  f.types.resize(types);
  for (uint32_t k = 0; k < types; ++k) {
    Type& t = f.types[k];
    VEXLIN_ASSIGN_OR_RETURN(t.outer, r.u32());
    if (t.outer != kNone && t.outer >= k) return damaged();
    VEXLIN_TRY_STATUS(r.text_into(&t.name));
    VEXLIN_TRY_STATUS(r.text_into(&t.qualified_name));
    VEXLIN_TRY_STATUS(r.text_into(&t.super_type));
    VEXLIN_TRY_STATUS(list(t.interfaces));
    VEXLIN_TRY_STATUS(list(t.type_parameters));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t local, r.u8());
    if (local > 1) return damaged();
    t.local = local == 1;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t methods, count(41));
  f.methods.resize(methods);
  for (Method& m : f.methods) {
    VEXLIN_ASSIGN_OR_RETURN(m.type, r.u32());
    if (m.type >= f.types.size()) return damaged();
    VEXLIN_TRY_STATUS(r.text_into(&m.name));
    VEXLIN_TRY_STATUS(r.text_into(&m.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(uint8_t flags, r.u8());
    if (flags > 3) return damaged();
    m.constructor = (flags & 1) != 0;
    m.varargs = (flags & 2) != 0;
    VEXLIN_ASSIGN_OR_RETURN(m.arity, r.u32());
    VEXLIN_TRY_STATUS(r.text_into(&m.parameters));
    VEXLIN_TRY_STATUS(list(m.type_parameters));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t variables, count(21));
  f.variables.resize(variables);
  for (Variable& v : f.variables) {
    VEXLIN_ASSIGN_OR_RETURN(v.owner, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint8_t field, r.u8());
    if (field > 1) return damaged();
    v.field = field == 1;
    if (v.owner >= (v.field ? f.types.size() : f.methods.size())) return damaged();
    VEXLIN_TRY_STATUS(r.text_into(&v.name));
    VEXLIN_TRY_STATUS(r.text_into(&v.type));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint32_t calls, count(33));
  f.calls.resize(calls);
  for (Call& c : f.calls) {
    VEXLIN_ASSIGN_OR_RETURN(c.type, r.u32());
    if (c.type >= f.types.size()) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.method, r.u32());
    if (c.method != kNone && c.method >= f.methods.size()) return damaged();
    VEXLIN_ASSIGN_OR_RETURN(c.line, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(c.arguments, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint8_t kind, r.u8());
    if (kind > static_cast<uint8_t>(CallKind::kSuperCall)) return damaged();
    c.kind = static_cast<CallKind>(kind);
    VEXLIN_TRY_STATUS(r.text_into(&c.operand));
    VEXLIN_TRY_STATUS(r.text_into(&c.name));
  }
  if (r.remaining() != 0) return damaged();
  return f;
}

}  // namespace vexlin::java
