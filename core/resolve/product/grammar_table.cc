/*
 * Resolves grammar names to ids while checking each against the table's declared uses.
 */
#include "core/resolve/product/grammar_table.h"

#include <cstdint>

namespace vexlin::product {

// An unlisted kind yields 0 even when the grammar has it, and an unlisted or absent name is
// recorded in missing_.
TSSymbol GrammarLookup::kind(std::string_view k) {
  bool listed = false;
  for (const GrammarUse& u : uses_) listed = listed || u.kind == k;
  const TSSymbol id =
      ts_language_symbol_for_name(grammar_, k.data(), static_cast<uint32_t>(k.size()), true);
  if (!listed || id == 0) missing_.push_back(k);
  return listed ? id : 0;
}

TSFieldId GrammarLookup::field(std::string_view f) {
  bool listed = false;
  for (const GrammarUse& u : uses_) listed = listed || u.field == f;
  const TSFieldId id =
      ts_language_field_id_for_name(grammar_, f.data(), static_cast<uint32_t>(f.size()));
  if (!listed || id == 0) missing_.push_back(f);
  return listed ? id : 0;
}

}  // namespace vexlin::product
