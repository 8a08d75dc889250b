// The per-language tables that steer the syntax pass: which grammar parses a
// language and which grammar node kinds the pass reacts to. The kind lists are
// compared exactly with a node's kind name; to keep that comparison off the
// hot path, each grammar's symbols are classified once by name into a flag
// table indexed by symbol id. Symbols that share a name (aliases) therefore
// get the same flags, which is exactly what comparing names would give.
//
// The tables are process-wide constants built on first use (thread-safe) and
// only read afterwards, so every worker thread may use them concurrently.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/walk/source_file.h"

namespace vexlin {

// Bits of LanguageSpec::kind_flags.
enum KindFlag : uint8_t {
  kFunctionKind = 1 << 0,
  kClassKind = 1 << 1,
  kCallKind = 1 << 2,
  kImportKind = 1 << 3,
  kFromImportKind = 1 << 4,
  kDecoratorKind = 1 << 5,
};

// The node-kind lists of one language, as written in the grammars.
struct KindLists {
  std::span<const std::string_view> function_kinds;
  std::span<const std::string_view> class_kinds;
  std::span<const std::string_view> call_kinds;
  std::span<const std::string_view> import_kinds;
  std::span<const std::string_view> from_import_kinds;
  std::span<const std::string_view> decorator_kinds;
};

struct LanguageSpec {
  const TSLanguage* grammar = nullptr;
  KindLists kinds;
  // Flags by symbol id; symbols past the end (the error symbol) have none.
  std::vector<uint8_t> kind_flags;
  // Field ids of this grammar (0 when the grammar has no such field).
  TSFieldId field_name = 0;
  TSFieldId field_property = 0;
  TSFieldId field_function = 0;
  TSFieldId field_module_name = 0;
  TSFieldId field_arguments = 0;

  // Languages only the product's rules read have no kind lists: their own
  // pass (core/resolve/product/<language>/) extracts them instead.
  bool has_syntax_pass() const { return !kind_flags.empty(); }

  uint8_t flags_of(TSSymbol symbol) const {
    return symbol < kind_flags.size() ? kind_flags[symbol] : 0;
  }
};

// The table of a language. Go and Java have their grammars here and no kind
// lists. Tsx uses the TypeScript kind
// lists with the TSX grammar: the plain TypeScript grammar turns JSX into error trees.
const LanguageSpec& language_spec(Language language);

// The grammar alone, for tools that parse without extracting.
const TSLanguage* grammar_for(Language language);

}  // namespace vexlin
