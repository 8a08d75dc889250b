/*
 * Names the Go syntax-tree node kinds and fields that the Go pass reads, and resolves each to its
 * id in the Go grammar. kUses lists every kind together with each field read on it. fill asks a
 * GrammarLookup for each symbol and field id in turn, and grammar_table hands both to one
 * GrammarTable built on first use. A name that fill asks for but kUses does not list, or that the
 * grammar lacks, comes back as 0 and is recorded as missing by the lookup, so the list and fill
 * must change together.
 */
#include "core/resolve/product/go/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::go {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// One entry per kind and field pair the pass reads, where an empty field marks a kind read only by
// its symbol. A kind read with two fields appears twice. The declared size counts the entries, so
// a new entry needs it raised.
constexpr std::array<GrammarUse, 50> kUses = {{
    {"source_file", ""},
    {"package_clause", ""},
    {"package_identifier", ""},
    {"function_declaration", "name"},
    {"function_declaration", "result"},
    {"method_declaration", "name"},
    {"method_declaration", "receiver"},
    {"method_declaration", "result"},
    {"func_literal", ""},
    {"type_spec", "name"},
    {"type_spec", "type"},
    {"type_alias", "name"},
    {"type_alias", "type"},
    {"struct_type", ""},
    {"interface_type", ""},
    {"method_elem", "name"},
    {"import_spec", "name"},
    {"import_spec", "path"},
    {"interpreted_string_literal", ""},
    {"raw_string_literal", ""},
    {"parameter_list", ""},
    {"parameter_declaration", "name"},
    {"parameter_declaration", "type"},
    {"variadic_parameter_declaration", "name"},
    {"short_var_declaration", "left"},
    {"short_var_declaration", "right"},
    {"var_spec", "name"},
    {"var_spec", "type"},
    {"var_spec", "value"},
    {"const_spec", "name"},
    {"range_clause", "left"},
    {"receive_statement", "left"},
    {"type_switch_statement", "alias"},
    {"expression_list", ""},
    {"call_expression", "function"},
    {"call_expression", "arguments"},
    {"selector_expression", "operand"},
    {"selector_expression", "field"},
    {"parenthesized_expression", ""},
    {"index_expression", "operand"},
    {"identifier", ""},
    {"type_identifier", ""},
    {"qualified_type", "package"},
    {"qualified_type", "name"},
    {"pointer_type", ""},
    {"generic_type", "type"},
    {"parenthesized_type", ""},
    {"composite_literal", "type"},
    {"unary_expression", "operand"},
    {"argument_list", ""},
}};

// Fills every Symbols member from the lookup: kind resolves named node kinds and field resolves
// field names. Each name is checked against kUses, where a field counts as listed when any entry
// names it, whatever its kind.
void fill(GrammarLookup& l, Symbols& s) {
  s.source_file = l.kind("source_file");
  s.package_clause = l.kind("package_clause");
  s.package_identifier = l.kind("package_identifier");
  s.function_declaration = l.kind("function_declaration");
  s.method_declaration = l.kind("method_declaration");
  s.func_literal = l.kind("func_literal");
  s.type_spec = l.kind("type_spec");
  s.type_alias = l.kind("type_alias");
  s.struct_type = l.kind("struct_type");
  s.interface_type = l.kind("interface_type");
  s.method_elem = l.kind("method_elem");
  s.import_spec = l.kind("import_spec");
  s.interpreted_string_literal = l.kind("interpreted_string_literal");
  s.raw_string_literal = l.kind("raw_string_literal");
  s.parameter_list = l.kind("parameter_list");
  s.parameter_declaration = l.kind("parameter_declaration");
  s.variadic_parameter_declaration = l.kind("variadic_parameter_declaration");
  s.short_var_declaration = l.kind("short_var_declaration");
  s.var_spec = l.kind("var_spec");
  s.const_spec = l.kind("const_spec");
  s.range_clause = l.kind("range_clause");
  s.receive_statement = l.kind("receive_statement");
  s.type_switch_statement = l.kind("type_switch_statement");
  s.expression_list = l.kind("expression_list");
  s.call_expression = l.kind("call_expression");
  s.selector_expression = l.kind("selector_expression");
  s.parenthesized_expression = l.kind("parenthesized_expression");
  s.index_expression = l.kind("index_expression");
  s.identifier = l.kind("identifier");
  s.type_identifier = l.kind("type_identifier");
  s.qualified_type = l.kind("qualified_type");
  s.pointer_type = l.kind("pointer_type");
  s.generic_type = l.kind("generic_type");
  s.parenthesized_type = l.kind("parenthesized_type");
  s.composite_literal = l.kind("composite_literal");
  s.unary_expression = l.kind("unary_expression");
  s.argument_list = l.kind("argument_list");
  s.name = l.field("name");
  s.result = l.field("result");
  s.receiver = l.field("receiver");
  s.type = l.field("type");
  s.path = l.field("path");
  s.left = l.field("left");
  s.right = l.field("right");
  s.value = l.field("value");
  s.alias = l.field("alias");
  s.function = l.field("function");
  s.arguments = l.field("arguments");
  s.operand = l.field("operand");
  s.field = l.field("field");
  s.package = l.field("package");
}

}  // namespace

// Built from the Go grammar on the first call. The function-local static makes that construction
// happen a single time even with concurrent callers, and every later call returns the same table.
const product::GrammarTable<Symbols>& grammar_table() {
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kGo), kUses, fill);
  return table;
}

}  // namespace vexlin::go
