// The node kinds and fields of the PHP grammar (tree-sitter-php's php_only:
// files of PHP code, no HTML around) that the PHP pass reads, as data (see
// grammar_table.h for how a table is looked up and held against the pinned
// grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::php {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol namespace_definition, namespace_use_declaration, namespace_use_clause,
      namespace_use_group, namespace_name, name_node, qualified_name, relative_name,
      class_declaration, interface_declaration, trait_declaration, enum_declaration,
      anonymous_class, base_clause, class_interface_clause, use_declaration, function_definition,
      method_declaration, function_call_expression, member_call_expression,
      nullsafe_member_call_expression, scoped_call_expression, object_creation_expression,
      relative_scope, simple_parameter, property_promotion_parameter, variable_name, named_type,
      optional_type, assignment_expression, anonymous_function, arrow_function, attribute_list;
  TSFieldId name, body, type, alias, function, object, scope, left;
};
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::php
