/*
 * Maps the Rust grammar's node kinds and field names, by their strings, to the numeric symbols and
 * field ids the Rust pass compares against. kUses lists every (kind, field) pair the pass reads,
 * an empty field meaning the kind alone. fill copies each looked-up id into Symbols. grammar_table
 * builds the table once from the Rust grammar, those pairs and fill, and hands out the same
 * instance afterwards.
 */
#include "core/resolve/product/rust/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::rust {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// The declared size must equal the number of entries; more entries do not compile.
constexpr std::array<GrammarUse, 65> kUses = {{
    {"source_file", ""},
    {"mod_item", "name"},
    {"mod_item", "body"},
    {"declaration_list", ""},
    {"function_item", "name"},
    {"function_item", "parameters"},
    {"function_item", "return_type"},
    {"function_item", "body"},
    {"function_item", "type_parameters"},
    {"function_signature_item", "name"},
    {"function_signature_item", "return_type"},
    {"struct_item", "name"},
    {"enum_item", "name"},
    {"union_item", "name"},
    {"trait_item", "name"},
    {"trait_item", "body"},
    {"trait_item", "type_parameters"},
    {"impl_item", "type"},
    {"impl_item", "trait"},
    {"impl_item", "body"},
    {"impl_item", "type_parameters"},
    {"type_item", "name"},
    {"foreign_mod_item", ""},
    {"type_parameters", ""},
    {"type_parameter", "name"},
    {"use_declaration", "argument"},
    {"scoped_identifier", "path"},
    {"scoped_identifier", "name"},
    {"scoped_use_list", "path"},
    {"scoped_use_list", "list"},
    {"use_list", ""},
    {"use_as_clause", "path"},
    {"use_as_clause", "alias"},
    {"use_wildcard", ""},
    {"identifier", ""},
    {"self", ""},
    {"crate", ""},
    {"super", ""},
    {"call_expression", "function"},
    {"field_expression", "value"},
    {"field_expression", "field"},
    {"field_identifier", ""},
    {"generic_function", "function"},
    {"let_declaration", "pattern"},
    {"let_declaration", "type"},
    {"let_declaration", "value"},
    {"parameter", "pattern"},
    {"parameter", "type"},
    {"self_parameter", ""},
    {"closure_parameters", ""},
    {"reference_type", "type"},
    {"pointer_type", "type"},
    {"type_identifier", ""},
    {"scoped_type_identifier", "path"},
    {"scoped_type_identifier", "name"},
    {"generic_type", "type"},
    {"dynamic_type", "trait"},
    {"abstract_type", "trait"},
    {"struct_expression", "name"},
    {"attribute_item", ""},
    {"attribute", ""},
    {"for_expression", "pattern"},
    {"match_arm", "pattern"},
    {"let_condition", "pattern"},
    {"tuple_struct_pattern", "type"},
}};

// Each member takes the id its string names in the lookup; kinds and fields are separate id
// spaces.
void fill(GrammarLookup& l, Symbols& s) {
  s.source_file = l.kind("source_file");
  s.mod_item = l.kind("mod_item");
  s.declaration_list = l.kind("declaration_list");
  s.function_item = l.kind("function_item");
  s.function_signature_item = l.kind("function_signature_item");
  s.struct_item = l.kind("struct_item");
  s.enum_item = l.kind("enum_item");
  s.union_item = l.kind("union_item");
  s.trait_item = l.kind("trait_item");
  s.impl_item = l.kind("impl_item");
  s.type_item = l.kind("type_item");
  s.foreign_mod_item = l.kind("foreign_mod_item");
  s.type_parameters = l.kind("type_parameters");
  s.type_parameter = l.kind("type_parameter");
  s.use_declaration = l.kind("use_declaration");
  s.scoped_identifier = l.kind("scoped_identifier");
  s.scoped_use_list = l.kind("scoped_use_list");
  s.use_list = l.kind("use_list");
  s.use_as_clause = l.kind("use_as_clause");
  s.use_wildcard = l.kind("use_wildcard");
  s.identifier = l.kind("identifier");
  // `self`, `crate` and `super` are keywords in C++ usage, so their members end in an underscore.
  s.self_ = l.kind("self");
  s.crate_ = l.kind("crate");
  s.super_ = l.kind("super");
  s.call_expression = l.kind("call_expression");
  s.field_expression = l.kind("field_expression");
  s.field_identifier = l.kind("field_identifier");
  s.generic_function = l.kind("generic_function");
  s.let_declaration = l.kind("let_declaration");
  s.parameter = l.kind("parameter");
  s.self_parameter = l.kind("self_parameter");
  s.closure_parameters = l.kind("closure_parameters");
  s.reference_type = l.kind("reference_type");
  s.pointer_type = l.kind("pointer_type");
  s.type_identifier = l.kind("type_identifier");
  s.scoped_type_identifier = l.kind("scoped_type_identifier");
  s.generic_type = l.kind("generic_type");
  s.dynamic_type = l.kind("dynamic_type");
  s.abstract_type = l.kind("abstract_type");
  s.struct_expression = l.kind("struct_expression");
  s.attribute_item = l.kind("attribute_item");
  s.attribute = l.kind("attribute");
  s.for_expression = l.kind("for_expression");
  s.match_arm = l.kind("match_arm");
  s.let_condition = l.kind("let_condition");
  s.tuple_struct_pattern = l.kind("tuple_struct_pattern");
  s.name = l.field("name");
  s.body = l.field("body");
  s.parameters = l.field("parameters");
  s.return_type = l.field("return_type");
  // The field of this name gets its own member, apart from the node kind of the same string, as do
  // type_f and trait_f.
  s.type_parameters_f = l.field("type_parameters");
  s.type_f = l.field("type");
  s.trait_f = l.field("trait");
  s.argument = l.field("argument");
  s.path = l.field("path");
  s.list = l.field("list");
  s.alias = l.field("alias");
  s.function = l.field("function");
  s.value = l.field("value");
  s.field = l.field("field");
  s.pattern = l.field("pattern");
}

}  // namespace

const product::GrammarTable<Symbols>& grammar_table() {
  // A function-local static is built on first use, once even with concurrent callers, and lives to
  // program exit.
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kRust), kUses, fill);
  return table;
}

}  // namespace vexlin::rust
