/*
 * Builds the Ruby pass's grammar table once: kUses lists the node kinds and kind/field pairs the
 * pass reads, and fill stores the Ruby grammar's id for each of them in Symbols.
 */
#include "core/resolve/product/ruby/grammar.h"

#include <array>

#include "core/extract/language_spec.h"

namespace vexlin::ruby {
namespace {

using product::GrammarLookup;
using product::GrammarUse;

// Each entry is a node kind and a field of it, or the kind alone when the second text is empty;
// together they cover every kind and field that fill looks up.
constexpr std::array<GrammarUse, 23> kUses = {{
    {"program", ""},
    {"module", "name"},
    {"module", "body"},
    {"class", "name"},
    {"class", "superclass"},
    {"class", "body"},
    {"superclass", ""},
    {"singleton_class", "value"},
    {"singleton_class", "body"},
    {"method", "name"},
    {"singleton_method", "object"},
    {"singleton_method", "name"},
    {"scope_resolution", "scope"},
    {"scope_resolution", "name"},
    {"constant", ""},
    {"identifier", ""},
    {"self", ""},
    {"call", "receiver"},
    {"call", "method"},
    {"call", "arguments"},
    {"argument_list", ""},
    {"string", ""},
    {"string_content", ""},
}};

// Sets each Symbols member by its name through the lookup, kinds first and then fields; a name the
// grammar lacks stays 0, as grammar.h states.
void fill(GrammarLookup& l, Symbols& s) {
  s.program = l.kind("program");
  s.module_ = l.kind("module");
  s.class_ = l.kind("class");
  s.superclass_ = l.kind("superclass");
  s.singleton_class = l.kind("singleton_class");
  s.method_ = l.kind("method");
  s.singleton_method = l.kind("singleton_method");
  s.scope_resolution = l.kind("scope_resolution");
  s.constant = l.kind("constant");
  s.identifier = l.kind("identifier");
  s.self_ = l.kind("self");
  s.call = l.kind("call");
  s.argument_list = l.kind("argument_list");
  s.string_ = l.kind("string");
  s.string_content = l.kind("string_content");
  s.name = l.field("name");
  s.body = l.field("body");
  s.superclass_f = l.field("superclass");
  s.value = l.field("value");
  s.object = l.field("object");
  s.scope = l.field("scope");
  s.receiver = l.field("receiver");
  s.method_f = l.field("method");
  s.arguments = l.field("arguments");
}

}  // namespace

// The function-local static is built on the first call from the Ruby grammar, kUses and fill, and
// every later call returns that same table.
const product::GrammarTable<Symbols>& grammar_table() {
  static const product::GrammarTable<Symbols> table(grammar_for(Language::kRuby), kUses, fill);
  return table;
}

}  // namespace vexlin::ruby
