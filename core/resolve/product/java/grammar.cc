/*
 * Names the Java grammar's node kinds and fields that the Java pass reads, and turns them into the
 * grammar's numeric ids once per process. kUses lists each (kind, field) pair as text. fill asks a
 * GrammarLookup for the id of each kind and field name and stores it in the matching Symbols
 * member. grammar_table builds the table from the Java grammar, kUses and fill on first use and
 * hands out the same instance afterwards.
 */
#include "core/resolve/product/java/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::java {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// Each entry pairs a node kind with one of its fields, or with "" when the kind itself is read. A
// kind appears once per field the pass reads from it, as class_declaration does for name,
// superclass, interfaces and type_parameters. The array's declared size is an upper bound: more
// initializers do not compile, and fewer leave value-initialized entries at the end.
constexpr std::array<GrammarUse, 65> kUses = {{
    {"program", ""},
    {"class_declaration", "name"},
    {"interface_declaration", "name"},
    {"enum_declaration", "name"},
    {"record_declaration", "name"},
    {"annotation_type_declaration", "name"},
    {"method_declaration", "name"},
    {"method_declaration", "parameters"},
    {"constructor_declaration", "name"},
    {"constructor_declaration", "parameters"},
    {"compact_constructor_declaration", "name"},
    {"annotation_type_element_declaration", "name"},
    {"object_creation_expression", ""},
    {"class_body", ""},
    {"enum_constant", "name"},
    {"enum_constant", "body"},
    {"formal_parameters", ""},
    {"formal_parameter", "type"},
    {"spread_parameter", ""},
    {"receiver_parameter", ""},
    {"modifiers", ""},
    {"variable_declarator", ""},
    {"variable_declarator", "name"},
    {"package_declaration", ""},
    {"import_declaration", ""},
    {"scoped_identifier", "name"},
    {"identifier", ""},
    {"asterisk", ""},
    {"class_declaration", "superclass"},
    {"class_declaration", "interfaces"},
    {"class_declaration", "type_parameters"},
    {"record_declaration", "parameters"},
    {"superclass", ""},
    {"super_interfaces", ""},
    {"extends_interfaces", ""},
    {"type_list", ""},
    {"type_parameters", ""},
    {"type_parameter", ""},
    {"type_identifier", ""},
    {"scoped_type_identifier", ""},
    {"generic_type", ""},
    {"field_declaration", "type"},
    {"field_declaration", "declarator"},
    {"local_variable_declaration", "type"},
    {"local_variable_declaration", "declarator"},
    {"formal_parameter", "name"},
    {"catch_formal_parameter", "name"},
    {"enhanced_for_statement", "name"},
    {"enhanced_for_statement", "type"},
    {"resource", "name"},
    {"resource", "type"},
    {"lambda_expression", "parameters"},
    {"inferred_parameters", ""},
    {"method_invocation", "object"},
    {"method_invocation", "arguments"},
    {"object_creation_expression", "type"},
    {"object_creation_expression", "arguments"},
    {"explicit_constructor_invocation", "constructor"},
    {"explicit_constructor_invocation", "object"},
    {"explicit_constructor_invocation", "arguments"},
    {"argument_list", ""},
    {"field_access", "object"},
    {"field_access", "field"},
    {"this", ""},
    {"super", ""},
}};

// Kind ids go through l.kind and field ids through l.field, so a name that is both a kind and a
// field is looked up twice: "superclass" fills both superclass and superclass_field, and
// "type_parameters" fills both type_parameters and type_parameters_field. Each Symbols member must
// be assigned here, because the struct has no default member initializers.
void fill(GrammarLookup& l, Symbols& s) {
  s.program = l.kind("program");
  s.class_declaration = l.kind("class_declaration");
  s.interface_declaration = l.kind("interface_declaration");
  s.enum_declaration = l.kind("enum_declaration");
  s.record_declaration = l.kind("record_declaration");
  s.annotation_type_declaration = l.kind("annotation_type_declaration");
  s.method_declaration = l.kind("method_declaration");
  s.constructor_declaration = l.kind("constructor_declaration");
  s.compact_constructor_declaration = l.kind("compact_constructor_declaration");
  s.annotation_type_element_declaration = l.kind("annotation_type_element_declaration");
  s.object_creation_expression = l.kind("object_creation_expression");
  s.class_body = l.kind("class_body");
  s.enum_constant = l.kind("enum_constant");
  s.formal_parameters = l.kind("formal_parameters");
  s.formal_parameter = l.kind("formal_parameter");
  s.spread_parameter = l.kind("spread_parameter");
  s.receiver_parameter = l.kind("receiver_parameter");
  s.modifiers = l.kind("modifiers");
  s.variable_declarator = l.kind("variable_declarator");
  s.package_declaration = l.kind("package_declaration");
  s.import_declaration = l.kind("import_declaration");
  s.scoped_identifier = l.kind("scoped_identifier");
  s.identifier = l.kind("identifier");
  s.asterisk = l.kind("asterisk");
  s.superclass = l.kind("superclass");
  s.super_interfaces = l.kind("super_interfaces");
  s.extends_interfaces = l.kind("extends_interfaces");
  s.type_list = l.kind("type_list");
  s.type_parameters = l.kind("type_parameters");
  s.type_parameter = l.kind("type_parameter");
  s.type_identifier = l.kind("type_identifier");
  s.scoped_type_identifier = l.kind("scoped_type_identifier");
  s.generic_type = l.kind("generic_type");
  s.field_declaration = l.kind("field_declaration");
  s.local_variable_declaration = l.kind("local_variable_declaration");
  s.catch_formal_parameter = l.kind("catch_formal_parameter");
  s.enhanced_for_statement = l.kind("enhanced_for_statement");
  s.resource = l.kind("resource");
  s.lambda_expression = l.kind("lambda_expression");
  s.inferred_parameters = l.kind("inferred_parameters");
  s.method_invocation = l.kind("method_invocation");
  s.explicit_constructor_invocation = l.kind("explicit_constructor_invocation");
  s.argument_list = l.kind("argument_list");
  s.field_access = l.kind("field_access");
  s.this_ = l.kind("this");
  s.super_ = l.kind("super");
  // Field ids start here. A field such as name is shared by every kind that has it, so a single id
  // serves all of kUses' name entries.
  s.name = l.field("name");
  s.parameters = l.field("parameters");
  s.body = l.field("body");
  s.type = l.field("type");
  s.superclass_field = l.field("superclass");
  s.interfaces = l.field("interfaces");
  s.type_parameters_field = l.field("type_parameters");
  s.declarator = l.field("declarator");
  s.object = l.field("object");
  s.arguments = l.field("arguments");
  s.field = l.field("field");
  s.constructor = l.field("constructor");
}

}  // namespace

// The function-local static is built on the first call and then reused, and C++ makes that first
// construction thread-safe. Every caller, including symbols(), gets a reference to the same table.
const product::GrammarTable<Symbols>& grammar_table() {
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kJava), kUses, fill);
  return table;
}

}  // namespace vexlin::java
