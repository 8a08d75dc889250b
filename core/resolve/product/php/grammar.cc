/*
 * Builds the PHP pass's grammar table once, on first use. kUses pairs each node kind the pass
 * reads with the field it reads on that kind, or with an empty field where only the kind matters.
 * fill copies the symbol ids and field ids that the lookup finds into Symbols. grammar_table hands
 * the PHP grammar, kUses and fill to product::GrammarTable and keeps the result for every later
 * call.
 */
#include "core/resolve/product/php/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::php {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// An empty field marks a kind the pass matches by kind alone. The count 41 must equal the number
// of entries: with fewer initializers std::array value-initializes the slots left over, and with
// more it does not compile. Adding a kind or a field here also needs its member in Symbols and its
// line in fill.
constexpr std::array<GrammarUse, 41> kUses = {{
    {"namespace_definition", "name"},
    {"namespace_definition", "body"},
    {"namespace_use_declaration", "type"},
    {"namespace_use_clause", "alias"},
    {"namespace_use_group", ""},
    {"namespace_name", ""},
    {"name", ""},
    {"qualified_name", ""},
    {"relative_name", ""},
    {"class_declaration", "name"},
    {"class_declaration", "body"},
    {"interface_declaration", "name"},
    {"interface_declaration", "body"},
    {"trait_declaration", "name"},
    {"trait_declaration", "body"},
    {"enum_declaration", "name"},
    {"enum_declaration", "body"},
    {"anonymous_class", "body"},
    {"base_clause", ""},
    {"class_interface_clause", ""},
    {"use_declaration", ""},
    {"function_definition", "name"},
    {"method_declaration", "name"},
    {"function_call_expression", "function"},
    {"member_call_expression", "object"},
    {"member_call_expression", "name"},
    {"nullsafe_member_call_expression", "object"},
    {"nullsafe_member_call_expression", "name"},
    {"scoped_call_expression", "scope"},
    {"scoped_call_expression", "name"},
    {"object_creation_expression", ""},
    {"relative_scope", ""},
    {"simple_parameter", "type"},
    {"property_promotion_parameter", "type"},
    {"variable_name", ""},
    {"named_type", ""},
    {"optional_type", ""},
    {"assignment_expression", "left"},
    {"anonymous_function", ""},
    {"arrow_function", ""},
    {"attribute_list", ""},
}};

// Symbols keeps the kind "name" in name_node and the field "name" in name, because one member
// cannot hold both. Fields are looked up by field name alone, not per kind, so the one id for
// "name" serves classes, interfaces, traits, enums, functions, methods and member and scoped calls
// alike.
void fill(GrammarLookup& l, Symbols& s) {
  s.namespace_definition = l.kind("namespace_definition");
  s.namespace_use_declaration = l.kind("namespace_use_declaration");
  s.namespace_use_clause = l.kind("namespace_use_clause");
  s.namespace_use_group = l.kind("namespace_use_group");
  s.namespace_name = l.kind("namespace_name");
  s.name_node = l.kind("name");
  s.qualified_name = l.kind("qualified_name");
  s.relative_name = l.kind("relative_name");
  s.class_declaration = l.kind("class_declaration");
  s.interface_declaration = l.kind("interface_declaration");
  s.trait_declaration = l.kind("trait_declaration");
  s.enum_declaration = l.kind("enum_declaration");
  s.anonymous_class = l.kind("anonymous_class");
  s.base_clause = l.kind("base_clause");
  s.class_interface_clause = l.kind("class_interface_clause");
  s.use_declaration = l.kind("use_declaration");
  s.function_definition = l.kind("function_definition");
  s.method_declaration = l.kind("method_declaration");
  s.function_call_expression = l.kind("function_call_expression");
  s.member_call_expression = l.kind("member_call_expression");
  s.nullsafe_member_call_expression = l.kind("nullsafe_member_call_expression");
  s.scoped_call_expression = l.kind("scoped_call_expression");
  s.object_creation_expression = l.kind("object_creation_expression");
  s.relative_scope = l.kind("relative_scope");
  s.simple_parameter = l.kind("simple_parameter");
  s.property_promotion_parameter = l.kind("property_promotion_parameter");
  s.variable_name = l.kind("variable_name");
  s.named_type = l.kind("named_type");
  s.optional_type = l.kind("optional_type");
  s.assignment_expression = l.kind("assignment_expression");
  s.anonymous_function = l.kind("anonymous_function");
  s.arrow_function = l.kind("arrow_function");
  s.attribute_list = l.kind("attribute_list");
  s.name = l.field("name");
  s.body = l.field("body");
  s.type = l.field("type");
  s.alias = l.field("alias");
  s.function = l.field("function");
  s.object = l.field("object");
  s.scope = l.field("scope");
  s.left = l.field("left");
}

}  // namespace

// A function-local static is built on the first call, and C++ makes that initialization
// thread-safe. Every later call returns the same table, which symbols() reads from.
const product::GrammarTable<Symbols>& grammar_table() {
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kPhp), kUses, fill);
  return table;
}

}  // namespace vexlin::php
