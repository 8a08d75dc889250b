// The node kinds and fields of the Ruby grammar that the Ruby pass reads, as
// data (see grammar_table.h for how a table is looked up and held against
// the pinned grammar).
#pragma once

#include <tree_sitter/api.h>

#include "core/resolve/product/grammar_table.h"

namespace vexlin::ruby {

// Symbol ids of the kinds, field ids of the fields (0: not in the grammar).
struct Symbols {
  TSSymbol program, module_, class_, superclass_, singleton_class, method_, singleton_method,
      scope_resolution, constant, identifier, self_, call, argument_list, string_, string_content;
  TSFieldId name, body, superclass_f, value, object, scope, receiver, method_f, arguments;
};
// The table of kinds and fields the pass reads, and their ids in the
// pinned grammar.
const product::GrammarTable<Symbols>& grammar_table();
inline const Symbols& symbols() { return grammar_table().symbols(); }

}  // namespace vexlin::ruby
