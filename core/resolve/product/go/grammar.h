// The node kinds and fields of the Go grammar that the Go pass reads, as
// data. The pass looks every kind and field up through this table (never by
// a name written elsewhere), and a test holds the table against the pinned
// grammar's node-types.json, so a grammar that renames one fails loudly
// instead of extracting less.
//
// Built once on first use (thread-safe), read-only afterwards.
#pragma once

#include <tree_sitter/api.h>

#include <span>
#include <string_view>

namespace vexlin::go {

// One kind the pass reacts to, and a field of it that the pass reads (empty:
// the kind alone).
struct GrammarUse {
  std::string_view kind;
  std::string_view field;
};
std::span<const GrammarUse> grammar_uses();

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
const Symbols& symbols();
// The names symbols() looked up that are not in grammar_uses() or not in
// the grammar; empty when the table and the grammar agree.
std::span<const std::string_view> lookups_missing();
const TSLanguage* grammar();

}  // namespace vexlin::go
