/*
 * Builds the per-language spec tables. Each entry holds a grammar plus a byte of kind flags per
 * grammar symbol. At first use, every symbol name of Python, JavaScript, TypeScript and TSX is
 * matched against that language's kind lists, and the field ids the pass looks up are resolved.
 * The remaining languages get their grammar only, with no flags. language_spec returns the entry
 * for a language by its enum value, and grammar_for maps a language to its grammar's C entry
 * point.
 */
#include "core/extract/language_spec.h"

#include <array>
#include <cstring>

extern "C" {
// Entry points of the linked tree-sitter grammars, declared with C linkage.
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_php_only();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_ruby();
}

namespace vexlin {
namespace {

using Kinds = std::string_view;

constexpr std::array<Kinds, 1> kPyFunction = {"function_definition"};
constexpr std::array<Kinds, 1> kPyClass = {"class_definition"};
constexpr std::array<Kinds, 1> kPyCall = {"call"};
constexpr std::array<Kinds, 1> kPyImport = {"import_statement"};
constexpr std::array<Kinds, 1> kPyFromImport = {"import_from_statement"};
constexpr std::array<Kinds, 1> kPyDecorator = {"decorator"};

constexpr std::array<Kinds, 5> kJsFunction = {
    "function_declaration", "generator_function_declaration", "function_expression",
    "arrow_function", "method_definition"};
constexpr std::array<Kinds, 2> kJsClass = {"class_declaration", "class"};
constexpr std::array<Kinds, 1> kJsCall = {"call_expression"};
// Lexical declarations and export statements are flagged kImportKind as well, so they reach the
// pass's import handling alongside import statements.
constexpr std::array<Kinds, 3> kJsImport = {"import_statement", "lexical_declaration",
                                            "export_statement"};

constexpr std::array<Kinds, 6> kTsFunction = {
    "function_declaration", "generator_function_declaration",
    "function_expression",  "arrow_function",
    "method_definition",    "function_signature"};
// Enums, interfaces, type aliases and internal modules are flagged kClassKind like classes.
constexpr std::array<Kinds, 7> kTsClass = {"class_declaration",
                                           "class",
                                           "abstract_class_declaration",
                                           "enum_declaration",
                                           "interface_declaration",
                                           "type_alias_declaration",
                                           "internal_module"};
constexpr std::array<Kinds, 1> kTsDecorator = {"decorator"};

// Positional order is function, class, call, import, from-import, decorator. Empty spans give no
// symbol that flag, so JavaScript has no from-import or decorator kinds and TypeScript has no
// from-import kinds.
constexpr KindLists kPythonKinds{kPyFunction, kPyClass,      kPyCall,
                                 kPyImport,   kPyFromImport, kPyDecorator};
constexpr KindLists kJavaScriptKinds{kJsFunction, kJsClass, kJsCall, kJsImport, {}, {}};
constexpr KindLists kTypeScriptKinds{kTsFunction, kTsClass, kJsCall, kJsImport, {}, kTsDecorator};

// A linear scan; it runs only while a spec is built, never per node.
bool contains(std::span<const std::string_view> list, std::string_view kind) {
  for (std::string_view k : list) {
    if (k == kind) return true;
  }
  return false;
}

// Yields 0 when the grammar has no field of that name.
TSFieldId field_id(const TSLanguage* grammar, const char* name) {
  return ts_language_field_id_for_name(grammar, name, static_cast<uint32_t>(std::strlen(name)));
}

LanguageSpec build_spec(const TSLanguage* grammar, const KindLists& kinds) {
  LanguageSpec spec;
  spec.grammar = grammar;
  spec.kinds = kinds;
  // One flag byte per symbol id, so the pass can classify a node with one array read instead of
  // comparing names.
  const uint32_t count = ts_language_symbol_count(grammar);
  spec.kind_flags.assign(count, 0);
  for (uint32_t id = 0; id < count; ++id) {
    const char* raw = ts_language_symbol_name(grammar, static_cast<TSSymbol>(id));
    // A symbol without a name keeps no flags.
    if (raw == nullptr) continue;
    std::string_view name(raw);
    uint8_t flags = 0;
    // The bits are ORed, so a name that appears in several lists gets every matching flag.
    if (contains(kinds.function_kinds, name)) flags |= kFunctionKind;
    if (contains(kinds.class_kinds, name)) flags |= kClassKind;
    if (contains(kinds.call_kinds, name)) flags |= kCallKind;
    if (contains(kinds.import_kinds, name)) flags |= kImportKind;
    if (contains(kinds.from_import_kinds, name)) flags |= kFromImportKind;
    if (contains(kinds.decorator_kinds, name)) flags |= kDecoratorKind;
    spec.kind_flags[id] = flags;
  }
  spec.field_name = field_id(grammar, "name");
  spec.field_property = field_id(grammar, "property");
  spec.field_function = field_id(grammar, "function");
  spec.field_module_name = field_id(grammar, "module_name");
  spec.field_arguments = field_id(grammar, "arguments");
  return spec;
}

// kind_flags stays empty, so has_syntax_pass() is false and every field id stays 0.
LanguageSpec grammar_only(const TSLanguage* grammar) {
  LanguageSpec spec;
  spec.grammar = grammar;
  return spec;
}

}  // namespace

const TSLanguage* grammar_for(Language language) {
  switch (language) {
    case Language::kPython:
      return tree_sitter_python();
    case Language::kJavaScript:
      return tree_sitter_javascript();
    case Language::kTypeScript:
      return tree_sitter_typescript();
    case Language::kTsx:
      return tree_sitter_tsx();
    case Language::kGo:
      return tree_sitter_go();
    case Language::kJava:
      return tree_sitter_java();
    case Language::kRust:
      return tree_sitter_rust();
    case Language::kRuby:
      return tree_sitter_ruby();
    case Language::kC:
      return tree_sitter_c();
    case Language::kPhp:
      return tree_sitter_php_only();
  }
  // Reached only for a value outside the enum's listed cases.
  return tree_sitter_python();
}

const LanguageSpec& language_spec(Language language) {
  // Built once, on first use, by whichever thread gets here first; the others
  // wait for the static initialisation and then only read.
  static const std::array<LanguageSpec, 10> specs = {
      build_spec(grammar_for(Language::kPython), kPythonKinds),
      build_spec(grammar_for(Language::kJavaScript), kJavaScriptKinds),
      build_spec(grammar_for(Language::kTypeScript), kTypeScriptKinds),
      build_spec(grammar_for(Language::kTsx), kTypeScriptKinds),
      grammar_only(grammar_for(Language::kGo)),
      grammar_only(grammar_for(Language::kJava)),
      grammar_only(grammar_for(Language::kRust)),
      grammar_only(grammar_for(Language::kRuby)),
      grammar_only(grammar_for(Language::kC)),
      grammar_only(grammar_for(Language::kPhp)),
  };
  // The array is indexed by enum value, so it needs exactly one entry per Language, listed in the
  // enum's order.
  static_assert(std::tuple_size_v<decltype(specs)> == static_cast<size_t>(kLastLanguage) + 1);
  return specs[static_cast<size_t>(language)];
}

}  // namespace vexlin
