// The node kinds and fields of the Go grammar that the Go pass reads, as
// data (see grammar_table.h for how a table is looked up and held against
// the pinned grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::go {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol source_file, package_clause, package_identifier, function_declaration,
      method_declaration, func_literal, type_spec, type_alias, struct_type, interface_type,
      method_elem, import_spec, interpreted_string_literal, raw_string_literal, parameter_list,
      parameter_declaration, variadic_parameter_declaration, short_var_declaration, var_spec,
      const_spec, range_clause, receive_statement, type_switch_statement, expression_list,
      call_expression, selector_expression, parenthesized_expression, index_expression, identifier,
      type_identifier, qualified_type, pointer_type, generic_type, parenthesized_type,
      composite_literal, unary_expression, argument_list;
  TSFieldId name, result, receiver, type, path, left, right, value, alias, function, arguments,
      operand, field, package;
};
// The table of kinds and fields the pass reads, and their ids in the
// pinned grammar.
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::go
