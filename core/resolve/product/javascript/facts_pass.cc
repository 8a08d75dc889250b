/*
 * Walks the tree-sitter syntax tree of one JavaScript or TypeScript file and records its Facts
 * (scopes, name bindings and calls), appending every definition it meets to the caller's
 * definitions vector. read_file builds one FactsPass and calls run, which pops (node, scope)
 * frames off an explicit stack; visit looks up the node's kind in a per-grammar table and either
 * handles the node's children itself or pushes them all in the same scope. Handlers open scopes by
 * appending to facts_.scopes, so a scope's parent always comes before it, and bind names through
 * bind and bind_value, with chain giving the dotted text the binder later follows.
 */
#include "core/resolve/product/javascript/facts_pass.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/extract/language_spec.h"

namespace vexlin::javascript {
namespace {

// Compares the node's type name as a string; the hot dispatch in visit uses the symbol table
// instead.
bool is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

// Tree-sitter rows are 0-based; Call::line and the definitions' lines are 1-based.
uint32_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }

// Gives a null node when the field is absent, which every caller tests with ts_node_is_null or
// passes to push, which skips it.
TSNode field(TSNode n, const char* name) {
  return ts_node_child_by_field_name(n, name, static_cast<uint32_t>(std::strlen(name)));
}

// The same four kinds the kind table maps to Kind::kFunctionValue.
bool is_function_value(TSNode n) {
  return is(n, "arrow_function") || is(n, "function_expression") || is(n, "function") ||
         is(n, "generator_function");
}

bool is_class_value(TSNode n) { return is(n, "class"); }

// Whether n has a direct child token of this kind ("static", "default").
bool has_token(TSNode n, const char* kind) {
  const uint32_t count = ts_node_child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_child(n, i);
    // Only anonymous children count: a keyword token's type is its own text, and a named node of
    // that type is not the keyword.
    if (!ts_node_is_named(c) && is(c, kind)) return true;
  }
  return false;
}

// The first named child of this kind, or a zero TSNode, which ts_node_is_null reports as null.
TSNode first_named_of(TSNode n, const char* kind) {
  const uint32_t count = ts_node_named_child_count(n);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode c = ts_node_named_child(n, i);
    if (is(c, kind)) return c;
  }
  return TSNode{};
}

// The node kinds the walk dispatches on, looked up once per grammar by
// symbol (a comparison of kind names at every node would cost more than
// the walk itself).
enum class Kind : uint8_t {
  kOther,
  kFunctionDeclaration,
  kFunctionSignature,
  kClassDeclaration,
  kTypeDeclaration,
  kNamespace,
  kMethod,
  kField,
  kPair,
  kShorthandProperty,
  kObject,
  kFunctionValue,
  kClassValue,
  kDeclarator,
  kAssignment,
  kExport,
  kImport,
  kCall,
  kNew,
  kForIn,
  kCatch,
};

// A vector indexed by grammar symbol id: each id whose name appears in kKinds gets that kind,
// every other id kOther. Several names map to one kind (a generator declaration is handled as a
// function declaration).
std::vector<Kind> kind_table(const TSLanguage* grammar) {
  static constexpr std::pair<const char*, Kind> kKinds[] = {
      {"function_declaration", Kind::kFunctionDeclaration},
      {"generator_function_declaration", Kind::kFunctionDeclaration},
      {"function_signature", Kind::kFunctionSignature},
      {"class_declaration", Kind::kClassDeclaration},
      {"abstract_class_declaration", Kind::kClassDeclaration},
      {"interface_declaration", Kind::kTypeDeclaration},
      {"type_alias_declaration", Kind::kTypeDeclaration},
      {"enum_declaration", Kind::kTypeDeclaration},
      {"internal_module", Kind::kNamespace},
      {"method_definition", Kind::kMethod},
      {"public_field_definition", Kind::kField},
      {"field_definition", Kind::kField},
      {"pair", Kind::kPair},
      {"shorthand_property_identifier", Kind::kShorthandProperty},
      {"object", Kind::kObject},
      {"arrow_function", Kind::kFunctionValue},
      {"function_expression", Kind::kFunctionValue},
      {"function", Kind::kFunctionValue},
      {"generator_function", Kind::kFunctionValue},
      {"class", Kind::kClassValue},
      {"variable_declarator", Kind::kDeclarator},
      {"assignment_expression", Kind::kAssignment},
      {"export_statement", Kind::kExport},
      {"import_statement", Kind::kImport},
      {"call_expression", Kind::kCall},
      {"new_expression", Kind::kNew},
      {"for_in_statement", Kind::kForIn},
      {"catch_clause", Kind::kCatch},
  };
  // Symbol ids differ from grammar to grammar, so the table is as long as this grammar's symbol
  // count.
  const uint32_t count = ts_language_symbol_count(grammar);
  std::vector<Kind> table(count, Kind::kOther);
  for (uint32_t id = 0; id < count; ++id) {
    // Keywords share names with nodes ("class", "function"): named only.
    if (ts_language_symbol_type(grammar, static_cast<TSSymbol>(id)) != TSSymbolTypeRegular) {
      continue;
    }
    const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(id));
    // A symbol without a name keeps kOther.
    if (name == nullptr) continue;
    for (const auto& [kind_name, kind] : kKinds) {
      if (std::strcmp(name, kind_name) == 0) table[id] = kind;
    }
  }
  return table;
}

// Each table is built once, on first use, as a function-local static. Any grammar other than
// TypeScript's or TSX's is given the JavaScript table.
const std::vector<Kind>& kinds_of(const TSLanguage* grammar) {
  static const std::vector<Kind> js = kind_table(grammar_for(Language::kJavaScript));
  static const std::vector<Kind> ts = kind_table(grammar_for(Language::kTypeScript));
  static const std::vector<Kind> tsx = kind_table(grammar_for(Language::kTsx));
  if (grammar == grammar_for(Language::kTypeScript)) return ts;
  if (grammar == grammar_for(Language::kTsx)) return tsx;
  return js;
}

class FactsPass {
 public:
  // The prefix is "project::rel_path::"; every top-level definition's qualified name starts with
  // it, e.g. project p and file src/a.js give "p::src/a.js::f" for a function f.
  FactsPass(std::string_view source, std::string_view rel_path, std::string_view project,
            std::vector<Definition>& definitions)
      : source_(source), definitions_(definitions) {
    prefix_.append(project).append("::").append(rel_path).append("::");
    // A default Scope is a module with no parent and an empty qualified name; decode_facts rejects
    // facts whose scope 0 is not a module or whose scope 1 is not the exports.
    facts_.scopes.push_back(Scope{});  // the module
    Scope exports;
    exports.kind = ScopeKind::kExports;
    exports.parent = kModuleScope;
    facts_.scopes.push_back(std::move(exports));
  }

  // Depth-first and iterative, so a deeply nested file cannot exhaust the call stack; a handler's
  // pushes are popped before the siblings pushed earlier.
  Facts run(TSNode root) {
    // Set before the first visit, which indexes the table by symbol.
    kinds_ = &kinds_of(ts_node_language(root));
    stack_.push_back({root, kModuleScope});
    while (!stack_.empty()) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      visit(frame.node, frame.scope);
    }
    // The facts are moved out, so a pass runs once.
    return std::move(facts_);
  }

 private:
  struct Frame {
    TSNode node;
    uint32_t scope;
  };

  // A range that falls outside source gives an empty text rather than reading past it.
  std::string_view text(TSNode n) const {
    const uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
    if (end < start || end > source_.size()) return {};
    return source_.substr(start, end - start);
  }

  // A string literal's contents; none for a template or an escape.
  std::optional<std::string> string_value(TSNode n) const {
    if (ts_node_is_null(n) || !is(n, "string")) return std::nullopt;
    std::string_view t = text(n);
    if (t.size() < 2) return std::nullopt;
    // Drops the quotes: 'a/b' gives a/b; a literal shorter than its two quotes gives none.
    t = t.substr(1, t.size() - 2);
    // A value with an escape (such as a backslash-x sequence) gives none, so the text kept is
    // always exactly what was written between the quotes.
    if (t.find('\\') != std::string_view::npos || !is_valid_utf8(t)) return std::nullopt;
    return std::string(t);
  }

  // A property's name as written: identifier, string or number.
  std::optional<std::string> key_name(TSNode n) const {
    if (ts_node_is_null(n)) return std::nullopt;
    // Numbers are kept as written: the key of {1: f} is "1".
    if (is(n, "property_identifier") || is(n, "private_property_identifier") ||
        is(n, "identifier") || is(n, "type_identifier") || is(n, "number") ||
        is(n, "shorthand_property_identifier_pattern") || is(n, "shorthand_property_identifier")) {
      std::string_view t = text(n);
      if (!is_valid_utf8(t)) return std::nullopt;
      return std::string(t);
    }
    // Anything else, a computed key such as [k] included, is a string literal or none.
    return string_value(n);
  }

  // A name in an import or export list: `default`, an identifier, a string.
  std::optional<std::string> specifier_name(TSNode n) const {
    if (ts_node_is_null(n)) return std::nullopt;
    if (is(n, "default")) return std::string("default");
    return key_name(n);
  }

  // A chain of names, members and calls as the binder follows it: "a.b.c",
  // "make().run" (a call marked "()" after the name called), "C()" for
  // new C(), "this.x.m". None for any other expression.
  std::optional<std::string> chain(TSNode n) const {
    // Walks from the outermost expression inwards, taking one part per member property or name and
    // counting the calls seen since the last part; the count is written as "()" onto the next part
    // taken, the name called. a.b().c: property c, a call, then property b taken as "b()", then a;
    // reversed, "a.b().c".
    std::vector<std::string> parts;
    size_t calls = 0;
    auto take = [&](std::string_view name) {
      std::string part(name);
      for (; calls > 0; --calls) part.append("()");
      parts.push_back(std::move(part));
    };
    for (;;) {
      // A null node (a missing field) or a chain of more than 64 parts and pending calls gives
      // none.
      if (ts_node_is_null(n) || parts.size() + calls > 64) return std::nullopt;
      if (is(n, "identifier") || is(n, "this")) {
        take(text(n));
        break;
      }
      if (is(n, "member_expression")) {
        TSNode prop = field(n, "property");
        if (ts_node_is_null(prop)) return std::nullopt;
        take(text(prop));
        n = field(n, "object");
      } else if (is(n, "call_expression")) {
        ++calls;
        n = field(n, "function");
      } else if (is(n, "new_expression")) {
        // new C() counts as a call of C, so its chain is "C()".
        ++calls;
        n = field(n, "constructor");
      } else if (is(n, "parenthesized_expression") || is(n, "non_null_expression")) {
        // Parentheses and TypeScript's non-null x! are seen through: (a).b gives "a.b".
        n = ts_node_named_child(n, 0);
      } else {
        // Any other expression, such as a[0] or a string, makes the whole chain none.
        return std::nullopt;
      }
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      // Checked per part, so one part that is not UTF-8 makes the chain none.
      if (!is_valid_utf8(*it)) return std::nullopt;
      if (!out.empty()) out.push_back('.');
      out.append(*it);
    }
    return out;
  }

  // The class a type annotation names: "C", "ns.C", "C" of C<T>.
  std::string type_name(TSNode annotation) const {
    if (ts_node_is_null(annotation)) return {};
    // Takes either the type_annotation node or the type itself, as the different fields give them.
    TSNode t = is(annotation, "type_annotation") ? ts_node_named_child(annotation, 0) : annotation;
    if (ts_node_is_null(t)) return {};
    // Type arguments are dropped: Box<T> gives "Box".
    if (is(t, "generic_type")) t = field(t, "name");
    if (ts_node_is_null(t)) return {};
    if (is(t, "type_identifier") || is(t, "nested_type_identifier")) {
      std::string_view s = text(t);
      if (!is_valid_utf8(s)) return {};
      std::string out;
      for (char c : s) {
        // Whitespace is removed, so a nested name written "ns . C" gives "ns.C"; unions, arrays
        // and other types give an empty name.
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out.push_back(c);
      }
      return out;
    }
    return {};
  }

  // require("spec") gives spec.
  std::optional<std::string> required(TSNode n) const {
    if (ts_node_is_null(n) || !is(n, "call_expression")) return std::nullopt;
    TSNode fn = field(n, "function");
    if (ts_node_is_null(fn) || !is(fn, "identifier") || text(fn) != "require") return std::nullopt;
    TSNode args = field(n, "arguments");
    if (ts_node_is_null(args) || ts_node_named_child_count(args) != 1) return std::nullopt;
    return string_value(ts_node_named_child(args, 0));
  }

  void push_children(TSNode n, uint32_t scope) {
    const uint32_t count = ts_node_child_count(n);
    // Pushed last child first, so the first child is popped, and visited, first.
    for (uint32_t i = count; i-- > 0;) stack_.push_back({ts_node_child(n, i), scope});
  }

  void push(TSNode n, uint32_t scope) {
    if (!ts_node_is_null(n)) stack_.push_back({n, scope});
  }

  // eval_scope starts as the binding's own scope. The reference is into facts_.bindings, so it
  // holds only until the next bind; callers fill it in before binding again.
  Binding& bind(uint32_t scope, std::string_view name, BindingKind kind) {
    Binding& b = facts_.bindings.emplace_back();
    b.scope = scope;
    b.name = std::string(name);
    b.kind = kind;
    b.eval_scope = scope;
    return b;
  }

  // Nested definitions join their enclosing definition's name with a dot, top-level ones take the
  // file prefix: a method m of a top-level class C in p's a.js is "p::a.js::C.m".
  std::string qualified(uint32_t parent, std::string_view name) const {
    const std::string& outer = facts_.scopes[parent].qualified_name;
    if (outer.empty()) return prefix_ + std::string(name);
    return outer + "." + std::string(name);
  }

  // A scope; a definition when name is given (and a node of the graph).
  uint32_t open_scope(ScopeKind kind, uint32_t parent, std::optional<std::string_view> name,
                      TSNode span, NodeLabel label) {
    Scope s;
    s.kind = kind;
    s.parent = parent;
    if (name) {
      s.qualified_name = qualified(parent, *name);
      s.is_definition = true;
      definitions_.push_back(Definition{std::string(*name), s.qualified_name, line_of(span),
                                        ts_node_end_point(span).row + 1, label});
    } else {
      // An anonymous scope takes its parent's qualified name, so its calls start from the
      // enclosing definition or, at top level, the file node.
      s.qualified_name = facts_.scopes[parent].qualified_name;
    }
    facts_.scopes.push_back(std::move(s));
    return static_cast<uint32_t>(facts_.scopes.size() - 1);
  }

  // A graph node without a scope of its own: signatures, interfaces, type aliases and enums.
  void add_definition(std::string_view name, uint32_t parent, TSNode span, NodeLabel label) {
    definitions_.push_back(Definition{std::string(name), qualified(parent, name), line_of(span),
                                      ts_node_end_point(span).row + 1, label});
  }

  // Decorators are evaluated where their definition stands.
  void push_decorators(TSNode n, uint32_t scope) {
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(n, i);
      if (is(c, "decorator")) push(c, scope);
    }
  }

  // A function (declaration, expression, arrow, method): its scope, its
  // parameters, its body. name: the definition's name, none for an
  // anonymous function (its calls start from the definition around it).
  uint32_t open_function(TSNode n, std::optional<std::string_view> name, uint32_t parent,
                         TSNode span, NodeLabel label) {
    // The scope is opened first so that the parameters and the body bind into it, while decorators
    // belong to the parent.
    const uint32_t fn = open_scope(ScopeKind::kFunction, parent, name, span, label);
    facts_.scopes[fn].is_arrow = is(n, "arrow_function");
    facts_.scopes[fn].returns = type_name(field(n, "return_type"));
    push_decorators(n, parent);
    // A named function expression's own name is seen inside it only.
    TSNode own = field(n, "name");
    // const f = function g() { g(); } binds g inside the function only; declarations bind their
    // name in the enclosing scope instead (visit_function_declaration).
    if (!ts_node_is_null(own) &&
        (is(n, "function_expression") || is(n, "function") || is(n, "generator_function"))) {
      bind(fn, text(own), BindingKind::kDefinition).target_scope = fn;
    }
    TSNode params = field(n, "parameters");
    if (!ts_node_is_null(params)) bind_parameters(params, fn);
    // The single bare parameter of an arrow such as x => x.run(), bound to nothing followed.
    TSNode single = field(n, "parameter");
    if (!ts_node_is_null(single)) bind(fn, text(single), BindingKind::kUnknown);
    push(field(n, "body"), fn);
    return fn;
  }

  uint32_t open_class(TSNode n, std::optional<std::string_view> name, uint32_t parent,
                      TSNode span) {
    const uint32_t cls = open_scope(ScopeKind::kClass, parent, name, span, NodeLabel::kClass);
    push_decorators(n, parent);
    TSNode heritage = first_named_of(n, "class_heritage");
    if (!ts_node_is_null(heritage)) {
      // In TypeScript's grammar the heritage holds an extends_clause whose value field is the
      // expression; in JavaScript's it holds the expression itself.
      TSNode value = ts_node_named_child(heritage, 0);
      if (!ts_node_is_null(value) && is(value, "extends_clause")) value = field(value, "value");
      if (!ts_node_is_null(value)) {
        // Only a chain is kept as extends: extends mixin(Base) gives "mixin().Base"... only when
        // it is a chain at all; a non-chain expression leaves extends empty.
        if (std::optional<std::string> c = chain(value)) facts_.scopes[cls].extends = *c;
        // The expression is also walked, in the parent scope, so calls in it such as mixin(Base)
        // are recorded where the class stands.
        push(value, parent);
      }
    }
    push(field(n, "body"), cls);
    return cls;
  }

  uint32_t open_object(TSNode n, uint32_t parent) {
    // No name, so no definition is recorded and the label is unused; the literal's properties bind
    // into the new object scope.
    const uint32_t obj = open_scope(ScopeKind::kObject, parent, std::nullopt, n, NodeLabel::kClass);
    push_children(n, obj);
    return obj;
  }

  // The name a definition value gets: its own (function g () {}), else the
  // one it is bound to.
  std::string_view value_name(TSNode value, std::string_view bound) const {
    // const f = function g() {} names the definition g; an own name that is not UTF-8 falls back
    // to the bound name.
    TSNode own = field(value, "name");
    if (!ts_node_is_null(own) && is_valid_utf8(text(own))) return text(own);
    return bound;
  }

  // A function, class or object literal bound to name in scope parent:
  // opened (as a definition for functions and classes) and its scope given;
  // kNoScope for any other value.
  uint32_t define_value(TSNode value, std::string_view name, uint32_t parent, TSNode span,
                        NodeLabel function_label = NodeLabel::kFunction) {
    if (ts_node_is_null(value)) return kNoScope;
    // One pair of parentheses around a function or class is seen through: const f = (() => 1).
    if (is(value, "parenthesized_expression")) {
      TSNode inner = ts_node_named_child(value, 0);
      if (!ts_node_is_null(inner) && (is_function_value(inner) || is_class_value(inner))) {
        value = inner;
      }
    }
    if (is_function_value(value)) {
      return open_function(value, value_name(value, name), parent, span, function_label);
    }
    if (is_class_value(value)) return open_class(value, value_name(value, name), parent, span);
    // An object literal gets a scope but is not itself a definition.
    if (is(value, "object")) return open_object(value, parent);
    return kNoScope;
  }

  // What binds name to value (in scope, evaluated in eval_scope): a
  // definition, require, a member of require, a chain, else unknown. The
  // value's own calls are walked.
  void bind_value(uint32_t scope, std::string_view name, TSNode value, uint32_t eval_scope,
                  TSNode span, bool on_instance = false,
                  NodeLabel function_label = NodeLabel::kFunction) {
    // A definition exported through the exports scope, as in exports.f = function () {}, is nested
    // under the scope where the assignment stands, so its qualified name is built from there.
    const uint32_t def_parent = scope == kExportsScope ? eval_scope : scope;
    const uint32_t def = define_value(value, name, def_parent, span, function_label);
    // The definition's body was already pushed by define_value, so nothing more is walked here.
    if (def != kNoScope) {
      Binding& b = bind(scope, name, BindingKind::kDefinition);
      b.target_scope = def;
      b.on_instance = on_instance;
      return;
    }
    Binding& b = bind(scope, name, BindingKind::kUnknown);
    b.eval_scope = eval_scope;
    b.on_instance = on_instance;
    // require("m") binds the name to m's CommonJS value; the require call itself is not walked, so
    // it records no call.
    if (std::optional<std::string> spec = required(value)) {
      b.kind = BindingKind::kRequire;
      b.text = std::move(*spec);
      return;
    }
    // require("m").y binds as `import {y} from "m"` would.
    if (!ts_node_is_null(value) && is(value, "member_expression")) {
      if (std::optional<std::string> spec = required(field(value, "object"))) {
        b.kind = BindingKind::kImport;
        b.text = std::move(*spec);
        b.member = std::string(text(field(value, "property")));
        return;
      }
    }
    // A chain such as lib.make().run becomes an alias; any other value stays unknown, but every
    // non-null value is walked for its calls in eval_scope.
    if (!ts_node_is_null(value)) {
      if (std::optional<std::string> c = chain(value)) {
        b.kind = BindingKind::kAlias;
        b.text = std::move(*c);
      }
      push(value, eval_scope);
    }
  }

  void visit(TSNode n, uint32_t scope) {
    const TSSymbol symbol = ts_node_symbol(n);
    // A symbol outside the table (none should be) is treated as kOther.
    const Kind kind = symbol < kinds_->size() ? (*kinds_)[symbol] : Kind::kOther;
    // Cases that return walk only the children they push themselves; cases that break have all
    // children pushed in the current scope after them.
    switch (kind) {
      case Kind::kOther:
        break;
      case Kind::kFunctionDeclaration:
        return visit_function_declaration(n, scope);
      case Kind::kFunctionSignature: {
        TSNode name = field(n, "name");
        // A signature without a body (an overload or a declaration) is a graph node but opens no
        // scope and binds no name.
        if (!ts_node_is_null(name)) add_definition(text(name), scope, n, NodeLabel::kFunction);
        return;
      }
      case Kind::kClassDeclaration: {
        TSNode name = field(n, "name");
        // A class declaration without a name opens no class scope; its children are walked in the
        // current scope.
        if (ts_node_is_null(name)) return push_children(n, scope);
        const uint32_t cls = open_class(n, text(name), scope, n);
        // Bound after open_class so the binding can point at the class scope.
        bind(scope, text(name), BindingKind::kDefinition).target_scope = cls;
        return;
      }
      case Kind::kTypeDeclaration: {
        // Types live in a namespace of their own: they bind no value name
        // (a class and an interface of one name merge; `const X` and
        // `type X` coexist).
        TSNode name = field(n, "name");
        if (ts_node_is_null(name)) return;
        const char* type = ts_node_type(n);
        // A type alias is no class: it takes Interface, the label of a
        // named type without a body of code, because the stored record
        // has no position for a label of its own.
        const NodeLabel label = type[0] == 'e' ? NodeLabel::kEnum : NodeLabel::kInterface;
        add_definition(text(name), scope, n, label);
        // An enum is a value too: its name is bound, to nothing the binder follows.
        if (label == NodeLabel::kEnum) bind(scope, text(name), BindingKind::kUnknown);
        return;
      }
      case Kind::kNamespace: {
        TSNode name = field(n, "name");
        // An unnamed namespace opens no scope; its children are walked where it stands.
        if (ts_node_is_null(name)) return push_children(n, scope);
        const uint32_t ns =
            open_scope(ScopeKind::kNamespace, scope, text(name), n, NodeLabel::kClass);
        bind(scope, text(name), BindingKind::kDefinition).target_scope = ns;
        push(field(n, "body"), ns);
        return;
      }
      case Kind::kMethod:
        return visit_method(n, scope);
      case Kind::kField:
        return visit_field(n, scope);
      case Kind::kPair: {
        // A pair outside an object scope (one in a pattern or elsewhere) just has its children
        // walked.
        if (facts_.scopes[scope].kind != ScopeKind::kObject) break;
        std::optional<std::string> key = key_name(field(n, "key"));
        TSNode value = field(n, "value");
        // A key that is not a plain name, a string or a number (such as a computed [k]) binds
        // nothing; the pair's children are still walked.
        if (!key) return push_children(n, scope);
        // The value is evaluated in the object's parent: an object literal is not a lexical scope.
        bind_value(scope, *key, value, facts_.scopes[scope].parent, n);
        return;
      }
      case Kind::kShorthandProperty: {
        if (facts_.scopes[scope].kind != ScopeKind::kObject) break;
        // {f} is the property f aliasing the name f as seen around the object.
        Binding& b = bind(scope, text(n), BindingKind::kAlias);
        b.text = std::string(text(n));
        b.eval_scope = facts_.scopes[scope].parent;
        return;
      }
      case Kind::kObject:
        // An object literal not bound to a name still gets a scope, so functions in its pairs are
        // still found.
        open_object(n, scope);
        return;
      case Kind::kFunctionValue: {
        TSNode own = field(n, "name");
        std::optional<std::string_view> name;
        if (!ts_node_is_null(own)) name = text(own);
        // A function or class value not bound to anything (an argument, a callback) opens a scope,
        // a definition only when it has an own name.
        open_function(n, name, scope, n, NodeLabel::kFunction);
        return;
      }
      case Kind::kClassValue: {
        TSNode own = field(n, "name");
        std::optional<std::string_view> name;
        if (!ts_node_is_null(own)) name = text(own);
        open_class(n, name, scope, n);
        return;
      }
      case Kind::kDeclarator:
        return visit_declarator(n, scope);
      case Kind::kAssignment:
        return visit_assignment(n, scope);
      case Kind::kExport:
        return visit_export(n, scope);
      case Kind::kImport:
        return visit_import(n, scope);
      case Kind::kCall:
        // After the call is recorded its children are walked too, so calls in the callee and the
        // arguments are recorded as well.
        visit_call(n, scope);
        break;
      case Kind::kNew:
        visit_new(n, scope);
        break;
      case Kind::kForIn:
        // The loop's variables are bound to nothing followed (for...in and for...of alike), so
        // they shadow any outer name.
        bind_targets(field(n, "left"), scope);
        break;
      case Kind::kCatch:
        bind_targets(field(n, "parameter"), scope);
        break;
    }
    push_children(n, scope);
  }

  void visit_function_declaration(TSNode n, uint32_t scope) {
    TSNode name = field(n, "name");
    // export default function () {} opens a scope but makes no definition and binds no name.
    if (ts_node_is_null(name)) {
      open_function(n, std::nullopt, scope, n, NodeLabel::kFunction);
      return;
    }
    const uint32_t fn = open_function(n, text(name), scope, n, NodeLabel::kFunction);
    // Bound in the enclosing scope after the function's scope exists, so target_scope can point at
    // it.
    bind(scope, text(name), BindingKind::kDefinition).target_scope = fn;
  }

  void visit_method(TSNode n, uint32_t scope) {
    std::optional<std::string> name = key_name(field(n, "name"));
    const ScopeKind owner = facts_.scopes[scope].kind;
    // A method with a computed name still opens a scope, anonymous, so its body is walked.
    if (!name) {
      open_function(n, std::nullopt, scope, n, NodeLabel::kFunction);
      return;
    }
    const bool in_class = owner == ScopeKind::kClass;
    const uint32_t fn =
        open_function(n, *name, scope, n, in_class ? NodeLabel::kMethod : NodeLabel::kFunction);
    const bool is_static = has_token(n, "static");
    facts_.scopes[fn].is_static = is_static;
    // Getters and setters are read, not called.
    if (has_token(n, "get") || has_token(n, "set")) return;
    // Bound only as a member of a class or an object literal; on_instance marks non-static class
    // methods, reached through an instance.
    if (in_class || owner == ScopeKind::kObject) {
      Binding& b = bind(scope, *name, BindingKind::kDefinition);
      b.target_scope = fn;
      b.on_instance = in_class && !is_static;
    }
  }

  void visit_field(TSNode n, uint32_t scope) {
    TSNode name_node = field(n, "name");
    // The two grammars name this field differently.
    if (ts_node_is_null(name_node)) name_node = field(n, "property");
    std::optional<std::string> name = key_name(name_node);
    // A field outside a class scope, or one whose name is not a plain name, only has its children
    // walked.
    if (!name || facts_.scopes[scope].kind != ScopeKind::kClass) return push_children(n, scope);
    push_decorators(n, scope);
    const bool on_instance = !has_token(n, "static");
    TSNode value = field(n, "value");
    const std::string type = type_name(field(n, "type"));
    // A typed field not set to a function, as in `db: Db = open()`, is an instance of the named
    // class; its value is still walked.
    if (!type.empty() && (ts_node_is_null(value) || !is_function_value(value))) {
      Binding& b = bind(scope, *name, BindingKind::kInstanceOf);
      b.text = type;
      b.on_instance = on_instance;
      push(value, scope);
      return;
    }
    if (ts_node_is_null(value)) {
      // A field without a value is still a member, so a name of it is known but leads nowhere.
      bind(scope, *name, BindingKind::kUnknown).on_instance = on_instance;
      return;
    }
    // Evaluated in the class scope, with Method as the label: `handler = () => {}` becomes the
    // method node C.handler.
    bind_value(scope, *name, value, scope, n, on_instance, NodeLabel::kMethod);
  }

  void bind_parameters(TSNode params, uint32_t fn) {
    // Constructor parameters with an accessibility modifier are fields too.
    const Scope& f = facts_.scopes[fn];
    // A constructor is told by its qualified name ending in ".constructor" under a class scope.
    const bool constructor = f.is_definition && f.parent != kNoScope &&
                             facts_.scopes[f.parent].kind == ScopeKind::kClass &&
                             f.qualified_name.ends_with(".constructor");
    const uint32_t count = ts_node_named_child_count(params);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode p = ts_node_named_child(params, i);
      if (is(p, "required_parameter") || is(p, "optional_parameter")) {
        TSNode pattern = field(p, "pattern");
        // TypeScript puts a parameter's name in pattern; the name field is taken when pattern is
        // absent.
        if (ts_node_is_null(pattern)) pattern = field(p, "name");
        // A default value is walked in the function's scope.
        push(field(p, "value"), fn);
        if (ts_node_is_null(pattern) || !is(pattern, "identifier")) {
          bind_targets(pattern, fn);
          continue;
        }
        const std::string type = type_name(field(p, "type"));
        Binding& b = bind(fn, text(pattern),
                          type.empty() ? BindingKind::kUnknown : BindingKind::kInstanceOf);
        b.text = type;
        // The annotation's text is evaluated where the function stands, not inside it.
        b.eval_scope = f.parent;
        // `constructor(private db: Db)` also binds db as an instance member of the class, of the
        // same kind and type, evaluated in the class's parent.
        if (constructor && (!ts_node_is_null(first_named_of(p, "accessibility_modifier")) ||
                            has_token(p, "readonly"))) {
          Binding& field_binding = bind(f.parent, text(pattern), b.kind);
          field_binding.text = type;
          field_binding.eval_scope = facts_.scopes[f.parent].parent;
          field_binding.on_instance = true;
        }
        continue;
      }
      // JavaScript's default parameter a = f(): a is bound, f() walked.
      if (is(p, "assignment_pattern")) {
        bind_targets(field(p, "left"), fn);
        push(field(p, "right"), fn);
        continue;
      }
      // Every other parameter (a plain identifier in JavaScript, a rest, a pattern) binds each of
      // its names to nothing followed.
      bind_targets(p, fn);
    }
  }

  // Every name a pattern binds, each to something unknown.
  void bind_targets(TSNode target, uint32_t scope) {
    if (ts_node_is_null(target)) return;
    std::vector<TSNode> todo{target};
    while (!todo.empty()) {
      TSNode t = todo.back();
      todo.pop_back();
      if (is(t, "identifier") || is(t, "shorthand_property_identifier_pattern")) {
        bind(scope, text(t), BindingKind::kUnknown);
      } else if (is(t, "pair_pattern")) {
        // {a: b} binds b, the value side, only.
        todo.push_back(field(t, "value"));
      } else if (is(t, "assignment_pattern") || is(t, "object_assignment_pattern")) {
        todo.push_back(field(t, "left"));
      } else if (is(t, "object_pattern") || is(t, "array_pattern") || is(t, "rest_pattern")) {
        const uint32_t count = ts_node_named_child_count(t);
        for (uint32_t i = 0; i < count; ++i) todo.push_back(ts_node_named_child(t, i));
      }
      // A pattern of more than 4096 pending nodes stops there, leaving the rest unbound.
      if (todo.size() > 4096) return;
    }
  }

  // const {a, b: c} = source: a and c are source's members.
  void destructure(TSNode pattern, TSNode value, uint32_t scope) {
    std::optional<std::string> spec = required(value);
    std::optional<std::string> from;
    // When the value is no require, its chain (if any) is the object each key is a member of.
    if (!spec && !ts_node_is_null(value)) from = chain(value);
    const uint32_t count = ts_node_named_child_count(pattern);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode p = ts_node_named_child(pattern, i);
      std::optional<std::string> key;
      TSNode local{};
      // {a} and {a = 1} take the key a as the local name; {b: c} takes key b for local c.
      if (is(p, "shorthand_property_identifier_pattern")) {
        key = key_name(p);
        local = p;
      } else if (is(p, "object_assignment_pattern")) {
        TSNode left = field(p, "left");
        if (!ts_node_is_null(left) && is(left, "shorthand_property_identifier_pattern")) {
          key = key_name(left);
          local = left;
        }
      } else if (is(p, "pair_pattern")) {
        TSNode v = field(p, "value");
        if (!ts_node_is_null(v) && is(v, "identifier")) {
          key = key_name(field(p, "key"));
          local = v;
        }
      }
      // Nested patterns, rest elements and computed keys bind every name they hold to nothing
      // followed.
      if (!key || ts_node_is_null(local)) {
        bind_targets(p, scope);
        continue;
      }
      if (spec) {
        // const {a, b: c} = require("m") binds a and c as imports of m's members a and b.
        Binding& b = bind(scope, text(local), BindingKind::kImport);
        b.text = *spec;
        b.member = *key;
      } else if (from) {
        // const {a, b: c} = lib.sub binds a to "lib.sub.a" and c to "lib.sub.b".
        Binding& b = bind(scope, text(local), BindingKind::kAlias);
        b.text = *from + "." + *key;
      } else {
        bind(scope, text(local), BindingKind::kUnknown);
      }
    }
  }

  void visit_declarator(TSNode n, uint32_t scope) {
    TSNode name = field(n, "name"), value = field(n, "value");
    if (ts_node_is_null(name)) return push_children(n, scope);
    if (is(name, "object_pattern")) {
      destructure(name, value, scope);
      // The value is walked so its calls (a require call included) are recorded.
      push(value, scope);
      return;
    }
    // An array pattern or other non-identifier binds its names to nothing followed.
    if (!is(name, "identifier")) {
      bind_targets(name, scope);
      push(value, scope);
      return;
    }
    const std::string type = type_name(field(n, "type"));
    // const x: C = make() binds x as an instance of C; a typed declarator set to a function is
    // bound as the function instead.
    if (!type.empty() && (ts_node_is_null(value) || !is_function_value(value))) {
      bind(scope, text(name), BindingKind::kInstanceOf).text = type;
      push(value, scope);
      return;
    }
    // `let x;` alone says nothing; its assignments tell.
    if (ts_node_is_null(value)) return;
    bind_value(scope, text(name), value, scope, n);
  }

  // `this` in scope: the class of the method (walking out of arrows) whose
  // instance it is; kNoScope elsewhere.
  uint32_t this_class(uint32_t scope) const {
    // In an arrow inside method m of class C the walk climbs to m, whose parent is C; a static
    // method, or a function outside a class, gives kNoScope; a field initializer, whose scope is
    // the class itself, gives the class.
    uint32_t s = scope;
    while (s != kNoScope && facts_.scopes[s].kind == ScopeKind::kFunction &&
           facts_.scopes[s].is_arrow) {
      s = facts_.scopes[s].parent;
    }
    if (s == kNoScope) return kNoScope;
    const Scope& f = facts_.scopes[s];
    if (f.kind == ScopeKind::kClass) return s;
    if (f.kind != ScopeKind::kFunction || f.is_static || f.parent == kNoScope) return kNoScope;
    return facts_.scopes[f.parent].kind == ScopeKind::kClass ? f.parent : kNoScope;
  }

  void visit_assignment(TSNode n, uint32_t scope) {
    TSNode left = field(n, "left"), right = field(n, "right");
    if (ts_node_is_null(left) || ts_node_is_null(right)) return push_children(n, scope);
    if (is(left, "identifier")) {
      // A name assigned (not declared) is left to its declaration: one
      // variable given several functions in turn (if/else) names none.
      push(right, scope);
      return;
    }
    if (!is(left, "member_expression")) return push_children(n, scope);
    TSNode object = field(left, "object");
    std::optional<std::string> prop = key_name(field(left, "property"));
    if (ts_node_is_null(object) || !prop) return push_children(n, scope);
    // Matched on the object's text, so only the two spellings exports and module.exports count.
    const std::string_view object_text = text(object);
    if (object_text == "exports" || object_text == "module.exports") {
      // The value binds as the exported name, evaluated where the assignment stands; bind_value
      // walks the value itself.
      bind_value(kExportsScope, *prop, right, scope, n);
      return;
    }
    if (object_text == "module" && *prop == "exports") {
      export_module_value(right, scope, n);
      return;
    }
    if (is(object, "this")) {
      const uint32_t cls = this_class(scope);
      if (cls != kNoScope) {
        // this.x = ... in a method adds the instance member x to the class; a chain on the right
        // makes it an alias, evaluated in the method's scope, else it leads nowhere.
        Binding& b = bind(cls, *prop, BindingKind::kUnknown);
        b.on_instance = true;
        b.eval_scope = scope;
        if (std::optional<std::string> c = chain(right)) {
          b.kind = BindingKind::kAlias;
          b.text = std::move(*c);
        }
      }
    }
    // Both sides' children are walked, so calls on the right are recorded.
    push_children(n, scope);
  }

  // module.exports = v (and TypeScript's export = v).
  void export_module_value(TSNode value, uint32_t scope, TSNode span) {
    // exports = module.exports = v
    if (is(value, "assignment_expression")) return visit_assignment(value, scope);
    if (is_function_value(value) || is_class_value(value)) {
      // Named "default" (or the function's own name) rather than through bind_value, where the
      // definition would take the name "=": module.exports = function run() {} gives the
      // definition run.
      const uint32_t def = define_value(value, "default", scope, span);
      bind(kExportsScope, kModuleValue, BindingKind::kDefinition).target_scope = def;
      return;
    }
    // A require, chain or object literal binds the module value as any other value does.
    bind_value(kExportsScope, kModuleValue, value, scope, span);
  }

  // The value names a declaration binds (what `export <declaration>`
  // exports).
  void declared_names(TSNode decl, std::vector<std::string_view>& out) const {
    // Only declarators named by a plain identifier: export const a = 1, b = f exports a and b,
    // while a destructuring declarator exports nothing here.
    if (is(decl, "lexical_declaration") || is(decl, "variable_declaration")) {
      const uint32_t count = ts_node_named_child_count(decl);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode d = ts_node_named_child(decl, i);
        if (!is(d, "variable_declarator")) continue;
        TSNode name = field(d, "name");
        if (!ts_node_is_null(name) && is(name, "identifier")) out.push_back(text(name));
      }
      return;
    }
    if (is(decl, "function_declaration") || is(decl, "generator_function_declaration") ||
        is(decl, "class_declaration") || is(decl, "abstract_class_declaration") ||
        is(decl, "internal_module") || is(decl, "function_signature")) {
      TSNode name = field(decl, "name");
      if (!ts_node_is_null(name)) out.push_back(text(name));
    }
  }

  void visit_export(TSNode n, uint32_t scope) {
    // Inside a namespace an export is a member of it: its declaration binds
    // there already.
    if (scope != kModuleScope) return push_children(n, scope);
    TSNode decl = field(n, "declaration"), value = field(n, "value");
    const bool is_default = has_token(n, "default");
    push_decorators(n, scope);
    if (!ts_node_is_null(decl)) {
      std::vector<std::string_view> names;
      declared_names(decl, names);
      for (std::string_view name : names) {
        // Each name exports as an alias to the same name in the module scope; export default
        // function f() {} exports "default" as f.
        Binding& b = bind(kExportsScope, is_default ? "default" : name, BindingKind::kAlias);
        b.text = std::string(name);
        b.eval_scope = kModuleScope;
      }
      // The declaration is walked so that it binds its names and definitions in the module scope.
      push(decl, scope);
      return;
    }
    std::optional<std::string> source = string_value(field(n, "source"));
    if (is_default && !ts_node_is_null(value)) {
      // export default expression: a function or class becomes a definition named by its own name
      // or "default".
      bind_value(kExportsScope, "default", value, kModuleScope, n);
      return;
    }
    if (has_token(n, "=")) {
      // TypeScript's export = v
      const uint32_t count = ts_node_named_child_count(n);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode c = ts_node_named_child(n, i);
        // The first named child that is no decorator is the exported value.
        if (!is(c, "decorator")) return export_module_value(c, scope, n);
      }
      return;
    }
    TSNode clause = first_named_of(n, "export_clause");
    if (!ts_node_is_null(clause)) {
      const uint32_t count = ts_node_named_child_count(clause);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode spec = ts_node_named_child(clause, i);
        if (!is(spec, "export_specifier")) continue;
        std::optional<std::string> name = specifier_name(field(spec, "name"));
        TSNode alias_node = field(spec, "alias");
        std::optional<std::string> alias =
            ts_node_is_null(alias_node) ? name : specifier_name(alias_node);
        // A name or alias that is neither a plain name, a string nor default is skipped.
        if (!name || !alias) continue;
        // export {a as b} from "m" makes b an import of m's member a; without a source, export {a
        // as b} makes b an alias of the module's a.
        if (source) {
          Binding& b = bind(kExportsScope, *alias, BindingKind::kImport);
          b.text = *source;
          b.member = *name;
        } else {
          Binding& b = bind(kExportsScope, *alias, BindingKind::kAlias);
          b.text = *name;
          b.eval_scope = kModuleScope;
        }
      }
      return;
    }
    // Without a source nothing else can be exported.
    if (!source) return;
    TSNode ns = first_named_of(n, "namespace_export");
    if (!ts_node_is_null(ns)) {
      std::optional<std::string> name = key_name(ts_node_named_child(ns, 0));
      if (!name) return;
      Binding& b = bind(kExportsScope, *name, BindingKind::kImport);
      b.text = *source;
      // export * as ns from "m": the member "*" is the module itself.
      b.member = "*";
      return;
    }
    // The name is empty: export_value in exports.cc finds star re-exports under "".
    if (has_token(n, "*")) bind(kExportsScope, "", BindingKind::kStar).text = *source;
  }

  void visit_import(TSNode n, uint32_t scope) {
    // TypeScript's import x = require("m") binds x to m's CommonJS value.
    TSNode require_clause = first_named_of(n, "import_require_clause");
    if (!ts_node_is_null(require_clause)) {
      TSNode name = first_named_of(require_clause, "identifier");
      std::optional<std::string> spec = string_value(field(require_clause, "source"));
      if (!ts_node_is_null(name) && spec) {
        bind(scope, text(name), BindingKind::kRequire).text = *spec;
      }
      return;
    }
    std::optional<std::string> spec = string_value(field(n, "source"));
    TSNode clause = first_named_of(n, "import_clause");
    // A side-effect import ("import 'm'") or one with no usable specifier binds nothing; import
    // statements' children are never walked.
    if (!spec || ts_node_is_null(clause)) return;
    const uint32_t count = ts_node_named_child_count(clause);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode c = ts_node_named_child(clause, i);
      if (is(c, "identifier")) {
        Binding& b = bind(scope, text(c), BindingKind::kImport);
        b.text = *spec;
        // A default import is the member "default"; for a module with only module.exports = v,
        // export_value gives v for it.
        b.member = "default";
      } else if (is(c, "namespace_import")) {
        TSNode name = first_named_of(c, "identifier");
        if (ts_node_is_null(name)) continue;
        Binding& b = bind(scope, text(name), BindingKind::kImport);
        b.text = *spec;
        b.member = "*";
      } else if (is(c, "named_imports")) {
        const uint32_t specs = ts_node_named_child_count(c);
        for (uint32_t k = 0; k < specs; ++k) {
          TSNode s = ts_node_named_child(c, k);
          if (!is(s, "import_specifier")) continue;
          TSNode name_node = field(s, "name"), alias = field(s, "alias");
          std::optional<std::string> name = specifier_name(name_node);
          if (!name) continue;
          // import {a as b} binds b as the member a; a name written as a string is a member, the
          // alias its local name.
          const std::string_view local = ts_node_is_null(alias) ? text(name_node) : text(alias);
          Binding& b = bind(scope, local, BindingKind::kImport);
          b.text = *spec;
          b.member = *name;
        }
      }
    }
  }

  // The line of the name a callee ends in.
  static uint32_t name_line(TSNode callee) {
    // For a.b.c() spread over lines, the line of c rather than of a.
    if (is(callee, "member_expression")) {
      TSNode prop = field(callee, "property");
      if (!ts_node_is_null(prop)) return line_of(prop);
    }
    return line_of(callee);
  }

  void record_call(uint32_t scope, std::string callee, uint32_t line, CallKind kind) {
    Call& c = facts_.calls.emplace_back();
    c.scope = scope;
    c.line = line;
    c.callee = std::move(callee);
    c.kind = kind;
  }

  void visit_call(TSNode n, uint32_t scope) {
    TSNode fn = field(n, "function");
    if (ts_node_is_null(fn)) return;
    if (is(fn, "super")) {
      // super(...) is recorded as a call of "constructor".
      record_call(scope, "constructor", line_of(fn), CallKind::kSuperConstructor);
      return;
    }
    if (is(fn, "member_expression")) {
      TSNode object = field(fn, "object");
      TSNode prop = field(fn, "property");
      if (!ts_node_is_null(object) && !ts_node_is_null(prop) && is(object, "super")) {
        // super.m() records m alone; the binder finds it through the class's extends.
        record_call(scope, std::string(text(prop)), line_of(prop), CallKind::kSuperMember);
        return;
      }
    }
    // A callee that is no chain (a[0](), (f || g)()) records no call; its children are still
    // walked by visit.
    if (std::optional<std::string> c = chain(fn)) {
      record_call(scope, std::move(*c), name_line(fn), CallKind::kPlain);
    }
  }

  void visit_new(TSNode n, uint32_t scope) {
    TSNode ctor = field(n, "constructor");
    if (ts_node_is_null(ctor)) return;
    // The chain of the constructor alone, so new a.B() records "a.B" with kind kNew, without the
    // "()" chain gives a nested new.
    if (std::optional<std::string> c = chain(ctor)) {
      record_call(scope, std::move(*c), name_line(ctor), CallKind::kNew);
    }
  }

  std::string_view source_;
  // Owned by the caller and appended to for every definition; it must outlive the pass.
  std::vector<Definition>& definitions_;
  std::string prefix_;
  Facts facts_;
  // Frames pending in the walk.
  std::vector<Frame> stack_;
  // Set by run from the root's grammar before any visit.
  const std::vector<Kind>* kinds_ = nullptr;
};

}  // namespace

// One pass per file; the definitions are appended to the caller's vector while the facts are
// returned.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  return FactsPass(source, rel_path, project, definitions).run(root);
}

}  // namespace vexlin::javascript
