// The node kinds and fields of the Rust grammar that the Rust pass reads, as
// data (see grammar_table.h for how a table is looked up and held against
// the pinned grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::rust {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol source_file, mod_item, declaration_list, function_item, function_signature_item,
      struct_item, enum_item, union_item, trait_item, impl_item, type_item, foreign_mod_item,
      type_parameters, type_parameter, use_declaration, scoped_identifier, scoped_use_list,
      use_list, use_as_clause, use_wildcard, identifier, self_, crate_, super_, call_expression,
      field_expression, field_identifier, generic_function, let_declaration, parameter,
      self_parameter, closure_parameters, reference_type, pointer_type, type_identifier,
      scoped_type_identifier, generic_type, dynamic_type, abstract_type, struct_expression,
      attribute_item, attribute, for_expression, match_arm, let_condition, tuple_struct_pattern;
  TSFieldId name, body, parameters, return_type, type_parameters_f, type_f, trait_f, argument, path,
      list, alias, function, value, field, pattern;
};
// The table of kinds and fields the pass reads, and their ids in the
// pinned grammar.
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::rust
