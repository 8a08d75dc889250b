// The node kinds and fields of the C grammar that the C pass reads, as data
// (see grammar_table.h for how a table is looked up and held against the
// pinned grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::c {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol function_definition, declaration, type_definition, struct_specifier, union_specifier,
      enum_specifier, preproc_include, preproc_def, preproc_function_def, call_expression,
      function_declarator, pointer_declarator, init_declarator, parenthesized_declarator,
      array_declarator, attributed_declarator, parameter_declaration, storage_class_specifier,
      string_literal, string_content, system_lib_string, identifier, type_identifier,
      compound_statement;
  TSFieldId declarator, type, body, name, path, function, parameters;
};
// The table of kinds and fields the pass reads, and their ids in the
// pinned grammar.
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::c
