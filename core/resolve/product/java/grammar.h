// The node kinds and fields of the Java grammar that the Java pass reads, as
// data (see grammar_table.h for how a table is looked up and held against
// the pinned grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::java {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol program, class_declaration, interface_declaration, enum_declaration, record_declaration,
      annotation_type_declaration, method_declaration, constructor_declaration,
      compact_constructor_declaration, annotation_type_element_declaration,
      object_creation_expression, class_body, enum_constant, formal_parameters, formal_parameter,
      spread_parameter, receiver_parameter, modifiers, variable_declarator, package_declaration,
      import_declaration, scoped_identifier, identifier, asterisk, superclass, super_interfaces,
      extends_interfaces, type_list, type_parameters, type_parameter, type_identifier,
      scoped_type_identifier, generic_type, field_declaration, local_variable_declaration,
      catch_formal_parameter, enhanced_for_statement, resource, lambda_expression,
      inferred_parameters, method_invocation, explicit_constructor_invocation, argument_list,
      field_access, this_, super_;
  TSFieldId name, parameters, body, type, superclass_field, interfaces, type_parameters_field,
      declarator, object, arguments, field, constructor;
};
// The table of kinds and fields the pass reads, and their ids in the
// pinned grammar.
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::java
