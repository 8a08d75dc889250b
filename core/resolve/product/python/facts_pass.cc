/*
 * Walks one Python file's tree-sitter syntax tree and collects its Facts: the scopes it opens, the
 * names each scope binds, and each call with its scope and line; named lambdas are also appended
 * to the caller's definitions list. FactsPass drives the walk from an explicit stack of (node,
 * scope) frames. visit dispatches each node by type to a handler, which records scopes, bindings
 * or calls and decides which children are pushed and in which scope. A function or class body is
 * pushed with the new scope's index, while default values, decorators and base lists stay in the
 * enclosing scope. Scopes are appended as they are found, so scope 0 is the module and each
 * scope's parent index is lower than its own. Side tables for global declarations and each
 * function's first parameter are filled during the walk and read by bindings made later.
 */
#include "core/resolve/product/python/facts_pass.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph/labels.h"

namespace vexlin::python {
namespace {

bool is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

// Tree-sitter rows start at 0, so a node on the first line gives 1, the 1-based line that
// Call.line and definitions expect.
uint32_t line_of(TSNode n) { return ts_node_start_point(n).row + 1; }

TSNode field(TSNode n, const char* name) {
  return ts_node_child_by_field_name(n, name, static_cast<uint32_t>(std::strlen(name)));
}

// A single-use walker: run moves the collected facts out, so one FactsPass gives its results once.
// The source and the definitions vector it refers to must outlive it.
class FactsPass {
 public:
  FactsPass(std::string_view source, std::string_view rel_path, std::string_view project,
            std::vector<Definition>& definitions)
      : source_(source), definitions_(definitions) {
    // Top-level names are qualified under this prefix. With project "p" and path "a/b.py", a
    // module-level def f becomes "p::a/b.py::f", and a method m of class C there becomes
    // "p::a/b.py::C.m".
    prefix_.append(project).append("::").append(rel_path).append("::");
    // Scope 0 is the module, with no parent and an empty qualified name, which qualified() reads
    // as "use the file prefix".
    facts_.scopes.push_back(Scope{});
  }

  Facts run(TSNode root) {
    // The root starts in scope 0. Each popped frame may push more, so the loop ends only once
    // every pushed node has been visited.
    stack_.push_back({root, 0});
    while (!stack_.empty()) {
      const Frame frame = stack_.back();
      stack_.pop_back();
      visit(frame.node, frame.scope);
    }
    return std::move(facts_);
  }

 private:
  struct Frame {
    TSNode node;
    uint32_t scope;
  };

  std::string_view text(TSNode n) const {
    const uint32_t start = ts_node_start_byte(n), end = ts_node_end_byte(n);
    // An end before the start or past the source yields an empty view rather than a read outside
    // the buffer.
    if (end < start || end > source_.size()) return {};
    return source_.substr(start, end - start);
  }

  // "a.b.c" for an identifier or a chain of attributes over one; none for
  // any other expression.
  std::optional<std::string> dotted(TSNode n) const {
    // Attribute names are collected from the outermost node inward. For a.b.c the loop gathers
    // "c", then "b", then stops at the identifier "a", and the reversed append gives "a.b.c". A
    // subscript, call or any other base gives none.
    std::vector<std::string_view> parts;
    while (is(n, "attribute")) {
      TSNode attr = field(n, "attribute");
      if (ts_node_is_null(attr)) return std::nullopt;
      parts.push_back(text(attr));
      n = field(n, "object");
      if (ts_node_is_null(n)) return std::nullopt;
    }
    if (!is(n, "identifier")) return std::nullopt;
    std::string out(text(n));
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) out.append(".").append(*it);
    return out;
  }

  // dotted() that may also pass through calls, each marked "()" after the
  // name called: "make().run" for make().run, "a.b().c" for a.b().c.
  std::optional<std::string> chain(TSNode n) const {
    // calls counts the calls passed since the last name, and take appends one "()" per pending
    // call to the next name. For make().run, "run" is taken, the call raises calls to 1, and
    // "make" is then taken as "make()"; the reversed join gives "make().run". Likewise f()() gives
    // "f()()".
    std::vector<std::string> parts;
    size_t calls = 0;
    auto take = [&](std::string_view name) {
      std::string part(name);
      for (; calls > 0; --calls) part.append("()");
      parts.push_back(std::move(part));
    };
    for (;;) {
      if (is(n, "identifier")) {
        take(text(n));
        break;
      }
      if (is(n, "attribute")) {
        TSNode attr = field(n, "attribute");
        if (ts_node_is_null(attr)) return std::nullopt;
        take(text(attr));
        n = field(n, "object");
      } else if (is(n, "call")) {
        ++calls;
        n = field(n, "function");
      } else {
        return std::nullopt;
      }
      // Caps the walk at 64 names and calls together, so an overlong chain gives none instead of a
      // huge callee.
      if (ts_node_is_null(n) || parts.size() + calls > 64) return std::nullopt;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!out.empty()) out.push_back('.');
      out.append(*it);
    }
    return out;
  }

  void push_children(TSNode n, uint32_t scope) {
    const uint32_t count = ts_node_child_count(n);
    // Children are pushed last-first so that the stack pops them in source order. Global
    // declarations and the first return of a function depend on that order.
    for (uint32_t i = count; i-- > 0;) stack_.push_back({ts_node_child(n, i), scope});
  }

  // The scope a binding made in scope goes to: the module for a name the
  // function declared global.
  uint32_t binding_scope(uint32_t scope, std::string_view name) const {
    // Only names declared global before this binding, in walk order, are redirected. visit_global
    // ignores module level, so globals_ never holds scope 0.
    auto it = globals_.find(scope);
    if (it != globals_.end() && it->second.count(std::string(name)) != 0) return 0;
    return scope;
  }

  Binding& bind(uint32_t scope, std::string_view name, BindingKind kind) {
    Binding& b = facts_.bindings.emplace_back();
    b.scope = binding_scope(scope, name);
    b.name = std::string(name);
    b.kind = kind;
    // eval_scope stays the scope the binding is written in, even when a global declaration moves
    // the name to the module, so its text is evaluated where it stands.
    b.eval_scope = scope;
    return b;
  }

  std::string qualified(uint32_t scope, std::string_view name) const {
    // The module's empty qualified name selects the file prefix; any other scope's name is
    // extended with a dot.
    const std::string& outer = facts_.scopes[scope].qualified_name;
    if (outer.empty()) return prefix_ + std::string(name);
    return outer + "." + std::string(name);
  }

  uint32_t open_scope(ScopeKind kind, uint32_t parent, std::string_view name) {
    Scope s;
    s.kind = kind;
    s.parent = parent;
    s.qualified_name = qualified(parent, name);
    facts_.scopes.push_back(std::move(s));
    // The new scope takes the next index, which is above its parent's, so parents come before
    // children as decode_facts requires.
    return static_cast<uint32_t>(facts_.scopes.size() - 1);
  }

  void visit(TSNode n, uint32_t scope) {
    // Handlers that return here take over the node's children themselves. The others fall through
    // to push_children, so call arguments and assignment values are still walked.
    if (is(n, "function_definition")) return visit_function(n, scope);
    if (is(n, "class_definition")) return visit_class(n, scope);
    if (is(n, "decorator")) return visit_decorator(n, scope);
    if (is(n, "call")) visit_call(n, scope);
    if (is(n, "import_statement")) visit_import(n, scope);
    if (is(n, "import_from_statement")) return visit_from_import(n, scope);
    // A named lambda becomes a scope of its own and returns here, so its parameters are not bound
    // a second time by bind_lambda_parameters below.
    if (is(n, "assignment") && named_lambda(n)) return visit_named_lambda(n, scope);
    if (is(n, "assignment")) visit_assignment(n, scope);
    if (is(n, "augmented_assignment")) bind_targets(field(n, "left"), scope);
    if (is(n, "for_statement") || is(n, "for_in_clause")) bind_targets(field(n, "left"), scope);
    if (is(n, "named_expression")) bind_targets(field(n, "name"), scope);
    if (is(n, "as_pattern")) visit_as_pattern(n, scope);
    if (is(n, "except_clause")) bind_targets(field(n, "alias"), scope);
    if (is(n, "global_statement")) visit_global(n, scope);
    if (is(n, "lambda")) bind_lambda_parameters(field(n, "parameters"), scope);
    // Bodies are pushed with their own scope, so scope here is the innermost function holding the
    // return or yield.
    if (is(n, "return_statement") || is(n, "yield")) note_returned(n, scope);
    push_children(n, scope);
  }

  void visit_function(TSNode n, uint32_t scope) {
    TSNode name = field(n, "name");
    // A def without a name opens no scope; its parts are walked in the enclosing scope.
    if (ts_node_is_null(name)) return push_children(n, scope);
    const uint32_t fn = open_scope(ScopeKind::kFunction, scope, text(name));
    // The name is bound in the enclosing scope, and target_scope points at the new function.
    bind(scope, text(name), BindingKind::kDefinition).target_scope = fn;
    TSNode parent = ts_node_parent(n);
    if (!ts_node_is_null(parent) && is(parent, "decorated_definition")) {
      const uint32_t count = ts_node_named_child_count(parent);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode d = ts_node_named_child(parent, i);
        if (!is(d, "decorator")) continue;
        const std::string_view t = text(d);
        // Decorators are matched by exact source text. The fixture check accepts "@pytest.fixture"
        // and "@fixture", either bare or called with arguments.
        if (t == "@staticmethod") facts_.scopes[fn].is_static = true;
        if (t == "@classmethod") facts_.scopes[fn].is_classmethod = true;
        if (t == "@pytest.fixture" || t.starts_with("@pytest.fixture(") || t == "@fixture" ||
            t.starts_with("@fixture(")) {
          facts_.scopes[fn].is_fixture = true;
        }
      }
    }
    TSNode returns = field(n, "return_type");
    if (!ts_node_is_null(returns)) facts_.scopes[fn].returns = annotation_text(returns);
    // An async def's first child token is the "async" keyword.
    facts_.scopes[fn].is_async = ts_node_child_count(n) > 0 && is(ts_node_child(n, 0), "async");
    TSNode params = field(n, "parameters");
    if (!ts_node_is_null(params)) {
      // Parameters are bound before the body is walked, so first_parameter_ is already set when
      // the body's self.x assignments are visited.
      bind_parameters(params, fn);
      // Default values are evaluated where the def stands.
      push_children(params, scope);
    }
    TSNode body = field(n, "body");
    // The body frame is pushed after the parameter children, so it is popped first: the whole body
    // is walked before the default values.
    if (!ts_node_is_null(body)) stack_.push_back({body, fn});
  }

  // `name = lambda ...:` (or `name: T = lambda ...:`): a function of that
  // name, as users read it; any other lambda belongs to the scope around it.
  static bool named_lambda(TSNode n) {
    // Only a statement: in `a = b = lambda: 0` neither name is the lambda's.
    TSNode left = field(n, "left"), right = field(n, "right"), parent = ts_node_parent(n);
    // Both sides must be present, the target must be a plain identifier, and the value must be a
    // lambda.
    return !ts_node_is_null(left) && !ts_node_is_null(right) && is(left, "identifier") &&
           is(right, "lambda") && !ts_node_is_null(parent) && is(parent, "expression_statement");
  }

  void visit_named_lambda(TSNode n, uint32_t scope) {
    TSNode left = field(n, "left"), lambda = field(n, "right");
    const std::string_view name = text(left);
    const uint32_t fn = open_scope(ScopeKind::kFunction, scope, name);
    bind(scope, name, BindingKind::kDefinition).target_scope = fn;
    // A lambda named in a class body is reported as a method, anywhere else as a function. Its
    // definition spans from the assignment's first line to the lambda's last line.
    const NodeLabel label =
        facts_.scopes[scope].kind == ScopeKind::kClass ? NodeLabel::kMethod : NodeLabel::kFunction;
    definitions_.push_back(Definition{std::string(name), facts_.scopes[fn].qualified_name,
                                      line_of(n), ts_node_end_point(lambda).row + 1, label});
    TSNode params = field(lambda, "parameters");
    if (!ts_node_is_null(params)) {
      bind_parameters(params, fn);
      push_children(params, scope);  // defaults, evaluated where the lambda stands
    }
    TSNode body = field(lambda, "body");
    if (ts_node_is_null(body)) return;
    // The body is all the function returns: `lambda: C()` makes a C, as a
    // def annotated `-> C` would (unless C is the lambda's own parameter).
    if (is(body, "call")) {
      TSNode callee = field(body, "function");
      std::optional<std::string> d;
      if (!ts_node_is_null(callee)) d = dotted(callee);
      // Only the first part of the callee is checked against the lambda's parameters. For f =
      // lambda m: m.Widget() the leading m is a parameter, so returns stays empty.
      if (d && !binds_own_name(fn, d->substr(0, d->find('.')))) {
        facts_.scopes[fn].returns = std::move(*d);
      }
    }
    // The body is walked in the lambda's scope, so calls inside it are attributed to the named
    // function.
    stack_.push_back({body, fn});
  }

  // Whether the scope just opened (its bindings are the last ones made)
  // binds name.
  bool binds_own_name(uint32_t scope, std::string_view name) const {
    // Walks back only while bindings belong to scope. It therefore sees just the parameters
    // bind_parameters has added, and stops at the lambda's definition binding, which was made in
    // the outer scope.
    for (auto it = facts_.bindings.rbegin(); it != facts_.bindings.rend() && it->scope == scope;
         ++it) {
      if (it->name == name) return true;
    }
    return false;
  }

  void bind_parameters(TSNode params, uint32_t fn) {
    // position counts every parameter, bound or not, except the "/" and "*" separators. For def
    // m(self, x: C = None, *a, y): self is 0, x is 1 with text "C", a takes 2 as an unknown
    // binding, and y is 3.
    uint32_t position = 0;
    const uint32_t count = ts_node_named_child_count(params);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode p = ts_node_named_child(params, i);
      TSNode name{}, type{};
      if (is(p, "identifier")) {
        name = p;
      } else if (is(p, "typed_parameter")) {
        type = field(p, "type");
        TSNode first = ts_node_named_child(p, 0);
        if (!ts_node_is_null(first) && is(first, "identifier")) name = first;
      } else if (is(p, "default_parameter") || is(p, "typed_default_parameter")) {
        name = field(p, "name");
        type = field(p, "type");
      } else if (is(p, "list_splat_pattern") || is(p, "dictionary_splat_pattern")) {
        TSNode inner = ts_node_named_child(p, 0);
        if (!ts_node_is_null(inner) && is(inner, "identifier")) {
          // A splat name hides outer names but carries nothing to follow, so it is bound unknown
          // while still using up a position.
          bind(fn, text(inner), BindingKind::kUnknown);
        }
        ++position;
        continue;
      } else {
        continue;  // "/" and "*" separators
      }
      // A typed splat such as *args: int has no identifier as its first child; it uses up a
      // position and binds nothing.
      if (ts_node_is_null(name) || !is(name, "identifier")) {
        ++position;
        continue;
      }
      Binding& b = bind(fn, text(name), BindingKind::kParameter);
      // Only a parameter at position 0 is remembered, so a method whose first parameter is a splat
      // has no receiver name for instance_class.
      if (position == 0) first_parameter_[fn] = b.name;
      b.position = position++;
      // Annotations are evaluated where the def stands, so the parameter's text is looked up in
      // the enclosing scope.
      b.eval_scope = facts_.scopes[fn].parent;
      if (!ts_node_is_null(type)) {
        b.text = annotation_text(type);
        // An annotation that names no plain class still marks the parameter as typed, through
        // kOpaque; an unannotated parameter keeps empty text.
        if (b.text.empty()) b.text = std::string(kOpaque);
      }
    }
  }

  // An annotation naming a class: "C", "mod.C", or the same in quotes.
  std::string annotation_text(TSNode type) const {
    // The type node wraps the expression; its first named child is the annotation itself.
    TSNode inner = ts_node_named_child(type, 0);
    if (ts_node_is_null(inner)) return {};
    if (std::optional<std::string> d = dotted(inner)) return *d;
    if (is(inner, "string")) {
      std::string_view t = text(inner);
      // A quoted forward reference counts only when both ends are the same quote and the inside
      // holds only letters, digits, '_' and '.'. So "m.C" gives m.C and "list[C]" gives empty.
      // Prefixed strings such as f"C" start with a letter and are rejected.
      if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) {
        t = t.substr(1, t.size() - 2);
        bool plain = !t.empty();
        for (char c : t) {
          if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) plain = false;
        }
        if (plain) return std::string(t);
      }
    }
    return {};
  }

  void visit_class(TSNode n, uint32_t scope) {
    TSNode name = field(n, "name");
    if (ts_node_is_null(name)) return push_children(n, scope);
    const uint32_t cls = open_scope(ScopeKind::kClass, scope, text(name));
    bind(scope, text(name), BindingKind::kDefinition).target_scope = cls;
    TSNode bases = field(n, "superclasses");
    if (!ts_node_is_null(bases)) {
      const uint32_t count = ts_node_named_child_count(bases);
      for (uint32_t i = 0; i < count; ++i) {
        // Only dotted bases are kept. class A(Base, mod.Mixin, Generic[T], metaclass=M) records
        // "Base" and "mod.Mixin".
        if (std::optional<std::string> d = dotted(ts_node_named_child(bases, i))) {
          facts_.scopes[cls].bases.push_back(std::move(*d));
        }
      }
      // Base expressions are evaluated where the class statement stands, so calls inside them are
      // recorded in the enclosing scope.
      push_children(bases, scope);
    }
    TSNode body = field(n, "body");
    // The body is walked in the class scope. Functions defined there get it as their parent, which
    // instance_class checks.
    if (!ts_node_is_null(body)) stack_.push_back({body, cls});
  }

  // A decorator is evaluated where its definition stands; a bare name or
  // attribute is called with the definition, a call is a call like any.
  void visit_decorator(TSNode n, uint32_t scope) {
    TSNode expr = ts_node_named_child(n, 0);
    if (ts_node_is_null(expr)) return;
    if (std::optional<std::string> d = dotted(expr)) {
      // These three record no call. visit_function reads staticmethod and classmethod from the
      // decorator text instead.
      if (*d == "staticmethod" || *d == "classmethod" || *d == "property") return;
      // A bare decorator such as @login_required is recorded as a call of "login_required" at the
      // line of its last name.
      record_call(scope, *d, name_line(expr), false);
      return;
    }
    // Any other form, such as @app.route("/x"), is walked as an expression, so visit_call records
    // "app.route".
    stack_.push_back({expr, scope});
  }

  // The line of the name a dotted expression ends in.
  static uint32_t name_line(TSNode expr) {
    // For a chain split after a dot across lines, the line is that of the final name, the one
    // actually called.
    if (is(expr, "attribute")) {
      TSNode attr = field(expr, "attribute");
      if (!ts_node_is_null(attr)) return line_of(attr);
    }
    return line_of(expr);
  }

  void record_call(uint32_t scope, std::string callee, uint32_t line, bool via_super) {
    Call& c = facts_.calls.emplace_back();
    c.scope = scope;
    c.line = line;
    c.callee = std::move(callee);
    c.via_super = via_super;
  }

  void visit_call(TSNode n, uint32_t scope) {
    TSNode fn = field(n, "function");
    if (ts_node_is_null(fn)) return;
    // super().m(...) and super(C, self).m(...)
    if (is(fn, "attribute")) {
      TSNode object = field(fn, "object");
      TSNode attr = field(fn, "attribute");
      // This branch applies only when the receiver is a call of the bare name super. The callee is
      // then the method name alone with via_super set, at the line of that name.
      if (!ts_node_is_null(object) && !ts_node_is_null(attr) && is(object, "call")) {
        TSNode inner = field(object, "function");
        if (!ts_node_is_null(inner) && is(inner, "identifier") && text(inner) == "super") {
          record_call(scope, std::string(text(attr)), line_of(attr), true);
          // This returns from visit_call only; visit still pushes the children, so the inner
          // super() call is visited too.
          return;
        }
      }
    }
    // A callee that chain cannot spell, such as handlers[k](), records no call; its parts are
    // still walked.
    if (std::optional<std::string> c = chain(fn)) {
      record_call(scope, std::move(*c), name_line(fn), false);
    }
  }

  void visit_import(TSNode n, uint32_t scope) {
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode item = ts_node_named_child(n, i);
      if (is(item, "dotted_name")) {
        // import a.b.c binds a (to the package a; a.b.c is reached through it)
        const std::string_view full = text(item);
        // For import a.b.c only "a" is bound, with text "a". For import a there is no dot, so find
        // gives npos and substr keeps the whole name.
        const std::string_view first = full.substr(0, full.find('.'));
        bind(scope, first, BindingKind::kModule).text = std::string(first);
      } else if (is(item, "aliased_import")) {
        TSNode name = field(item, "name"), alias = field(item, "alias");
        if (ts_node_is_null(name) || ts_node_is_null(alias)) continue;
        // import a.b as c binds c to the full "a.b", not just the package. Plain imports keep
        // level 0.
        bind(scope, text(alias), BindingKind::kModule).text = std::string(text(name));
      }
    }
  }

  void visit_from_import(TSNode n, uint32_t scope) {
    TSNode module = field(n, "module_name");
    if (ts_node_is_null(module)) return;
    std::string module_text;
    uint32_t level = 0;
    if (is(module, "relative_import")) {
      const uint32_t count = ts_node_named_child_count(module);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode part = ts_node_named_child(module, i);
        // import_prefix is the run of leading dots, so its length is the level. "from ..pkg import
        // x" gives level 2 and module "pkg"; "from . import x" gives level 1 and leaves the module
        // text empty.
        if (is(part, "import_prefix")) level = static_cast<uint32_t>(text(part).size());
        if (is(part, "dotted_name")) module_text = std::string(text(part));
      }
    } else {
      module_text = std::string(text(module));
    }
    const uint32_t count = ts_node_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode item = ts_node_child(n, i);
      // Imported names sit under field "name", while the module sits under "module_name", so
      // filtering by field skips the module.
      const char* field_name = ts_node_field_name_for_child(n, i);
      if (is(item, "wildcard_import")) {
        // A star import binds no name; the empty name marks it, and text and level say which
        // module it reads from.
        Binding& b = bind(scope, "", BindingKind::kStar);
        b.text = module_text;
        b.level = level;
        continue;
      }
      if (field_name == nullptr || std::strcmp(field_name, "name") != 0) continue;
      TSNode name = item, alias = item;
      if (is(item, "aliased_import")) {
        name = field(item, "name");
        alias = field(item, "alias");
        if (ts_node_is_null(name) || ts_node_is_null(alias)) continue;
      }
      // from m import x as y binds y with text "m" and member "x"; without an alias, both the name
      // and the member are "x".
      Binding& b = bind(scope, text(alias), BindingKind::kMember);
      b.text = module_text;
      b.member = std::string(text(name));
      b.level = level;
    }
  }

  // The method whose first parameter is name, and its class: the scope
  // "name.x = ..." sets an instance attribute of.
  std::optional<uint32_t> instance_class(uint32_t scope, std::string_view object) const {
    const Scope& s = facts_.scopes[scope];
    // Static methods and functions outside a class body are excluded, so "obj.x = ..." in a plain
    // function binds nothing. Classmethods are not excluded, so cls.x in one is recorded the same
    // way.
    if (s.kind != ScopeKind::kFunction || s.is_static || s.parent == kNoScope) return std::nullopt;
    if (facts_.scopes[s.parent].kind != ScopeKind::kClass) return std::nullopt;
    auto it = first_parameter_.find(scope);
    // The object must be the method's own first parameter: in def m(self), "self.x" qualifies but
    // "other.x" does not.
    if (it == first_parameter_.end() || it->second != object) return std::nullopt;
    return s.parent;
  }

  void visit_assignment(TSNode n, uint32_t scope) {
    TSNode left = field(n, "left"), right = field(n, "right"), type = field(n, "type");
    if (ts_node_is_null(left)) return;
    BindingKind kind = BindingKind::kUnknown;
    std::string value;
    // An annotation decides the kind on its own, without looking at the right side, so x: C =
    // make() is an instance of "C".
    if (!ts_node_is_null(type)) {
      value = annotation_text(type);
      if (!value.empty()) kind = BindingKind::kInstanceOf;
    } else if (!ts_node_is_null(right)) {
      if (is(right, "none")) return;  // a placeholder: the other assignments tell
      TSNode awaited = is(right, "await") ? ts_node_named_child(right, 0) : TSNode{};
      // x = await f() is kAwaited over "f". An await of anything other than a call matches no
      // branch and stays unknown.
      if (!ts_node_is_null(awaited) && is(awaited, "call")) {
        TSNode fn = field(awaited, "function");
        if (!ts_node_is_null(fn)) {
          if (std::optional<std::string> d = chain(fn)) {
            kind = BindingKind::kAwaited;
            value = std::move(*d);
          }
        }
      } else if (is(right, "call")) {
        TSNode fn = field(right, "function");
        if (!ts_node_is_null(fn)) {
          // x = make().build() gives kInstanceOf with text "make().build", the callee as chain
          // spells it.
          if (std::optional<std::string> d = chain(fn)) {
            kind = BindingKind::kInstanceOf;
            value = std::move(*d);
          }
        }
      } else if (std::optional<std::string> d = chain(right)) {
        // A plain name or attribute chain gives an alias: x = a.b is kAlias with text "a.b".
        kind = BindingKind::kAlias;
        value = std::move(*d);
      }
    }
    // An annotation that names no class plainly, or a builtin value, still
    // says what the name is.
    if (kind == BindingKind::kUnknown && value.empty() &&
        (!ts_node_is_null(type) || (!ts_node_is_null(right) && builtin_value(right)))) {
      // For example, x = [] or x: Optional[C] = None get text "?". The kind stays unknown, but the
      // name is known to hold a builtin or annotated value.
      value = std::string(kOpaque);
    }
    if (is(left, "identifier")) {
      bind(scope, text(left), kind).text = std::move(value);
      return;
    }
    if (is(left, "attribute")) {
      TSNode object = field(left, "object"), attr = field(left, "attribute");
      // Only a plain-name receiver can set an instance attribute; a.b.c = v and obj[k].x = v bind
      // nothing.
      if (ts_node_is_null(object) || ts_node_is_null(attr) || !is(object, "identifier")) return;
      std::optional<uint32_t> cls = instance_class(scope, text(object));
      if (!cls) return;
      // This is built directly rather than through bind, so a global declaration never moves it.
      // It lives in the class scope, while eval_scope keeps the method, where its value is
      // evaluated.
      Binding& b = facts_.bindings.emplace_back();
      b.scope = *cls;
      b.name = std::string(text(attr));
      b.kind = kind;
      b.text = std::move(value);
      b.eval_scope = scope;
      b.instance_attribute = true;
      return;
    }
    // Tuple and list targets bind each name as unknown: a, b = f() gives a and b with nothing to
    // follow.
    bind_targets(left, scope);
  }

  // `with E as x`: x is what E's __enter__ gives (__aenter__'s, awaited, in
  // `async with`), followed when E is a name, an attribute or a call of one.
  void visit_as_pattern(TSNode n, uint32_t scope) {
    TSNode alias = field(n, "alias"), item = ts_node_parent(n);
    TSNode target = ts_node_is_null(alias) ? alias : ts_node_named_child(alias, 0);
    TSNode value = ts_node_named_child(n, 0);
    // Only a with item whose target is one plain name is followed. Other as patterns, such as
    // match cases or tuple targets, fall back to unknown bindings.
    if (ts_node_is_null(item) || !is(item, "with_item") || ts_node_is_null(target) ||
        !is(target, "identifier") || ts_node_named_child_count(alias) != 1 ||
        ts_node_is_null(value)) {
      return bind_targets(alias, scope);
    }
    std::optional<std::string> d = chain(value);
    if (!d) return bind_targets(alias, scope);
    TSNode clause = ts_node_parent(item);
    TSNode statement = ts_node_is_null(clause) ? clause : ts_node_parent(clause);
    // as_pattern sits in with_item, then with_clause, then with_statement, whose first token is
    // "async" for async with.
    const bool async = !ts_node_is_null(statement) && ts_node_child_count(statement) > 0 &&
                       is(ts_node_child(statement, 0), "async");
    Binding& b = bind(scope, text(target), BindingKind::kAlias);
    // with open(p) as f gives "open().__enter__()", and with lock as l gives "lock.__enter__()";
    // inside async with, the method is __aenter__.
    b.text = *d + (async ? ".__aenter__()" : ".__enter__()");
  }

  // A literal, a display or a comprehension: a builtin object.
  static bool builtin_value(TSNode n) {
    // None is not listed; visit_assignment returns on it before reaching here.
    static constexpr const char* kKinds[] = {"string",
                                             "concatenated_string",
                                             "integer",
                                             "float",
                                             "true",
                                             "false",
                                             "list",
                                             "dictionary",
                                             "set",
                                             "tuple",
                                             "list_comprehension",
                                             "dictionary_comprehension",
                                             "set_comprehension",
                                             "generator_expression"};
    for (const char* k : kKinds) {
      if (is(n, k)) return true;
    }
    return false;
  }

  // Every name a target binds, each to something unknown.
  void bind_targets(TSNode target, uint32_t scope) {
    // Uses its own worklist. Attribute and subscript targets are not listed, so they bind nothing,
    // and a starred target such as *rest binds rest.
    if (ts_node_is_null(target)) return;
    std::vector<TSNode> todo{target};
    while (!todo.empty()) {
      TSNode t = todo.back();
      todo.pop_back();
      if (is(t, "identifier")) {
        bind(scope, text(t), BindingKind::kUnknown);
      } else if (is(t, "pattern_list") || is(t, "tuple_pattern") || is(t, "list_pattern") ||
                 is(t, "list_splat_pattern") || is(t, "parenthesized_expression") ||
                 is(t, "tuple") || is(t, "list") || is(t, "as_pattern_target") ||
                 is(t, "expression_list")) {
        const uint32_t count = ts_node_named_child_count(t);
        for (uint32_t i = 0; i < count; ++i) todo.push_back(ts_node_named_child(t, i));
      }
    }
  }

  // A lambda's parameters hide outer names inside it; it is no scope of its
  // own here, so they hide them in the scope around it (no edge rather than
  // a wrong one).
  void bind_lambda_parameters(TSNode params, uint32_t scope) {
    if (ts_node_is_null(params)) return;
    const uint32_t count = ts_node_named_child_count(params);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode p = ts_node_named_child(params, i);
      // Default parameters expose their name through field "name"; plain identifiers and splat
      // patterns are handed to bind_targets whole.
      TSNode name = field(p, "name");
      bind_targets(ts_node_is_null(name) ? p : name, scope);
    }
  }

  // The first value a function returns or yields, as a callee is written.
  void note_returned(TSNode n, uint32_t scope) {
    Scope& s = facts_.scopes[scope];
    // A yield marks the function as a generator even when returned is already set.
    if (s.kind == ScopeKind::kFunction && is(n, "yield")) s.yields = true;
    // Returns in the module or a class body are ignored. Once returned holds a value, later
    // returns are not looked at.
    if (s.kind != ScopeKind::kFunction || !s.returned.empty()) return;
    TSNode value = ts_node_named_child(n, 0);
    if (ts_node_is_null(value)) return;
    std::optional<std::string> c;
    if (is(value, "call")) {
      TSNode fn = field(value, "function");
      if (!ts_node_is_null(fn)) c = chain(fn);
      if (c) c->append("()");
    } else {
      c = chain(value);
    }
    // A value chain cannot spell, such as return 1, leaves returned empty, so a later return may
    // still fill it. The kept value is the first spellable one: return Flask() gives "Flask()",
    // and return app gives "app".
    if (c) s.returned = std::move(*c);
  }

  void visit_global(TSNode n, uint32_t scope) {
    // At module level, global changes nothing, so nothing is recorded for scope 0.
    if (scope == 0) return;
    const uint32_t count = ts_node_named_child_count(n);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode name = ts_node_named_child(n, i);
      // These names affect only bindings made after this point in the walk, through binding_scope.
      if (is(name, "identifier")) globals_[scope].insert(std::string(text(name)));
    }
  }

  // text() slices this view, so the source must outlive the pass.
  std::string_view source_;
  // The caller owns this vector; the pass only appends named lambdas to it.
  std::vector<Definition>& definitions_;
  std::string prefix_;
  Facts facts_;
  std::vector<Frame> stack_;
  // Names declared global, keyed by the function scope that declared them.
  std::unordered_map<uint32_t, std::unordered_set<std::string>> globals_;
  // The name of each function scope's position-0 parameter, read by instance_class.
  std::unordered_map<uint32_t, std::string> first_parameter_;
};

}  // namespace

// rel_path and project only shape qualified names; the returned facts refer to no other file.
Facts read_facts(TSNode root, std::string_view source, std::string_view rel_path,
                 std::string_view project, std::vector<Definition>& definitions) {
  return FactsPass(source, rel_path, project, definitions).run(root);
}

}  // namespace vexlin::python
