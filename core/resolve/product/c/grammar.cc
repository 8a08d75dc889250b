/*
 * Lists, as pairs of node kind and field, the C grammar's kinds and fields that the C pass reads,
 * and builds one table from them against the C grammar. fill copies each kind's symbol id and each
 * field's id from the lookup into Symbols. grammar_table builds that table on its first call and
 * hands the same one to every later caller, which is what symbols() reads.
 */
#include "core/resolve/product/c/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::c {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// Each entry pairs a kind with a field read on it, and an empty field marks a kind read without a
// field. The count 31 must grow with the list, since the compiler rejects more entries than the
// count.
constexpr std::array<GrammarUse, 31> kUses = {{
    {"function_definition", "declarator"},
    {"function_definition", "body"},
    {"declaration", "declarator"},
    {"declaration", "type"},
    {"type_definition", "declarator"},
    {"type_definition", "type"},
    {"struct_specifier", "name"},
    {"struct_specifier", "body"},
    {"union_specifier", "name"},
    {"union_specifier", "body"},
    {"enum_specifier", "name"},
    {"enum_specifier", "body"},
    {"preproc_include", "path"},
    {"preproc_def", "name"},
    {"preproc_function_def", "name"},
    {"call_expression", "function"},
    {"function_declarator", "declarator"},
    {"function_declarator", "parameters"},
    {"pointer_declarator", "declarator"},
    {"init_declarator", "declarator"},
    {"parenthesized_declarator", ""},
    {"array_declarator", "declarator"},
    {"attributed_declarator", ""},
    {"parameter_declaration", "declarator"},
    {"storage_class_specifier", ""},
    {"string_literal", ""},
    {"string_content", ""},
    {"system_lib_string", ""},
    {"identifier", ""},
    {"type_identifier", ""},
    {"compound_statement", ""},
}};

// Every member of Symbols is set here by name, so a new member needs its line here as well as its
// kind or field among the pairs in kUses.
void fill(GrammarLookup& l, Symbols& s) {
  s.function_definition = l.kind("function_definition");
  s.declaration = l.kind("declaration");
  s.type_definition = l.kind("type_definition");
  s.struct_specifier = l.kind("struct_specifier");
  s.union_specifier = l.kind("union_specifier");
  s.enum_specifier = l.kind("enum_specifier");
  s.preproc_include = l.kind("preproc_include");
  s.preproc_def = l.kind("preproc_def");
  s.preproc_function_def = l.kind("preproc_function_def");
  s.call_expression = l.kind("call_expression");
  s.function_declarator = l.kind("function_declarator");
  s.pointer_declarator = l.kind("pointer_declarator");
  s.init_declarator = l.kind("init_declarator");
  s.parenthesized_declarator = l.kind("parenthesized_declarator");
  s.array_declarator = l.kind("array_declarator");
  s.attributed_declarator = l.kind("attributed_declarator");
  s.parameter_declaration = l.kind("parameter_declaration");
  s.storage_class_specifier = l.kind("storage_class_specifier");
  s.string_literal = l.kind("string_literal");
  s.string_content = l.kind("string_content");
  s.system_lib_string = l.kind("system_lib_string");
  s.identifier = l.kind("identifier");
  s.type_identifier = l.kind("type_identifier");
  s.compound_statement = l.kind("compound_statement");
  // Fields are looked up apart from kinds, so one field id, such as declarator, serves every kind
  // in kUses that carries it.
  s.declarator = l.field("declarator");
  s.type = l.field("type");
  s.body = l.field("body");
  s.name = l.field("name");
  s.path = l.field("path");
  s.function = l.field("function");
  s.parameters = l.field("parameters");
}

}  // namespace

// A function-local static: C++ builds it once, on the first call, even when several threads make
// that call at once, and every call returns the same table.
const product::GrammarTable<Symbols>& grammar_table() {
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kC), kUses, fill);
  return table;
}

}  // namespace vexlin::c
