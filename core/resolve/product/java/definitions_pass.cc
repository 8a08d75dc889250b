/*
 * Walks a Java syntax tree once in pre-order with a cursor. At each node it first reads facts
 * (package, imports, variables, calls) and then, for type and method declarations and for
 * anonymous or enum-constant bodies, records a definition and opens a scope. The scopes form a
 * stack, and each is tagged with the tree depth of the node that opened it; the walk pops a scope
 * when it leaves that depth. The stack gives the qualified name around a node and the innermost
 * type and method that variables and calls attach to. Types and methods are referred to by their
 * index in Facts, so a type's outer and a method's type always point at entries added earlier.
 */
#include "core/resolve/product/java/definitions_pass.h"

#include <string>
#include <unordered_map>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/java/grammar.h"

namespace vexlin::java {
namespace {

class JavaPass {
 public:
  JavaPass(std::string_view source, std::string_view rel_path, std::string_view project,
           std::vector<Definition>& definitions, Facts& facts)
      : source_(source), s_(symbols()), definitions_(definitions), facts_(facts) {
    // Prefix of every qualified name in the file; top-level names follow the "::" directly, with
    // no dot (see add).
    file_qn_.append(project).append("::").append(rel_path).append("::");
  }

  // Descends into the first child whenever enter allows it, which the shown enter always does.
  // Otherwise it climbs: at each level it pops the scope opened by the node being left, then tries
  // that node's next sibling, then its parent. The root sits at depth 0, so its siblings are never
  // visited.
  void run(TSNode root) {
    TreeCursor cursor(root);
    uint32_t depth = 0;
    for (;;) {
      if (enter(cursor.node(), depth) && cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        // A node opens at most one scope, at its own depth, so one check per node left is enough.
        // Popping before moving to the sibling keeps a declaration's scope from covering the nodes
        // after it.
        if (!scopes_.empty() && scopes_.back().depth == depth) scopes_.pop_back();
        if (depth > 0 && cursor.next_sibling()) break;
        if (depth == 0 || !cursor.parent()) return;
        --depth;
      }
    }
  }

 private:
  // Set by add. It holds the type index for types and the method index for methods; both stay
  // kNone for a method that has no enclosing type.
  struct Scope {
    std::string qualified_name;
    uint32_t depth;
    uint32_t type = kNone;    // the scope is this type's
    uint32_t method = kNone;  // the scope is this method's
  };

  // The innermost type, and the method directly around the node within it.
  uint32_t current_type() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->type != kNone) return it->type;
    }
    return kNone;
  }
  // Stops at the first type scope. Inside the body of A.m.$1, this gives kNone until a method of
  // $1 is entered, not A.m.
  uint32_t current_method() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->method != kNone) return it->method;
      if (it->type != kNone) return kNone;
    }
    return kNone;
  }

  // A type text (see facts.h): type arguments dropped; arrays, primitives,
  // annotated types and `var` give "".
  std::string type_text(TSNode node) const {
    // "java.util.Map<String, List<X>>" gives "java.util.Map". A '@' (annotation) or '/' (comment)
    // anywhere gives "", and so do unbalanced angle brackets.
    if (!is(node, s_.type_identifier) && !is(node, s_.scoped_type_identifier) &&
        !is(node, s_.generic_type)) {
      return {};
    }
    std::string out;
    int angle = 0;
    for (char c : text(node)) {
      if (c == '<') ++angle;
      if (angle == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
      if (c == '>') --angle;
      if (c == '@' || c == '/') return {};
    }
    if (out == "var" || angle != 0) return {};
    return out;
  }

  // "a.b.c" of an identifier or a scoped identifier; "" otherwise.
  std::string dotted(TSNode node) const {
    if (!is(node, s_.identifier) && !is(node, s_.scoped_identifier)) return {};
    std::string out;
    for (char c : text(node)) {
      if (c == '/') return {};  // a comment inside
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
  }

  // The receiver of a call as written: "x", "a.b.C", "this.f"; "" for any
  // other expression.
  std::string operand_text(TSNode node) const {
    // Builds the receiver recursively. `this.a.b` gives "this.a.b", but `foo().x` gives "" because
    // its left side is a method invocation.
    if (is(node, s_.identifier)) return std::string(text(node));
    if (is(node, s_.this_)) return "this";
    if (!is(node, s_.field_access)) return {};
    std::string left = operand_text(ts_node_child_by_field_id(node, s_.object));
    const TSNode field = ts_node_child_by_field_id(node, s_.field);
    if (left.empty() || !is(field, s_.identifier)) return {};
    return left.append(".").append(text(field));
  }

  // Takes the first type_identifier child of each type parameter, so `<T extends Number>` gives
  // "T". There is no list when the declaration is not generic.
  std::vector<std::string> type_parameters(TSNode declaration) const {
    std::vector<std::string> out;
    const TSNode list = ts_node_child_by_field_id(declaration, s_.type_parameters_field);
    if (ts_node_is_null(list)) return out;
    for (uint32_t i = 0; i < ts_node_named_child_count(list); ++i) {
      const TSNode p = ts_node_named_child(list, i);
      if (!is(p, s_.type_parameter)) continue;
      for (uint32_t j = 0; j < ts_node_named_child_count(p); ++j) {
        const TSNode c = ts_node_named_child(p, j);
        if (is(c, s_.type_identifier)) {
          out.emplace_back(text(c));
          break;
        }
      }
    }
    return out;
  }

  // Comments between arguments are extras and are not counted. A missing argument list counts as
  // zero.
  static uint32_t argument_count(TSNode arguments) {
    uint32_t n = 0;
    if (ts_node_is_null(arguments)) return n;
    for (uint32_t i = 0; i < ts_node_named_child_count(arguments); ++i) {
      if (!ts_node_is_extra(ts_node_named_child(arguments, i))) ++n;
    }
    return n;
  }

  // Fields belong to the innermost type and locals to the current method. Anything declared with
  // no owner is dropped, such as a local in an initializer block, where no method is current. So
  // is a field seen while a method is current.
  void add_variable(std::string_view name, std::string type, bool field) {
    if (name.empty()) return;
    const uint32_t method = current_method();
    const uint32_t owner = field ? current_type() : method;
    if (owner == kNone || (field && method != kNone)) return;
    facts_.variables.push_back(Variable{owner, field, std::string(name), std::move(type)});
  }

  // Each declarator of a field or local declaration.
  void add_declarators(TSNode declaration, bool field) {
    // One type text serves every declarator, so `List<X> a, b` gives both a and b "List".
    const std::string type = type_text(ts_node_child_by_field_id(declaration, s_.type));
    for (uint32_t i = 0; i < ts_node_named_child_count(declaration); ++i) {
      const TSNode d = ts_node_named_child(declaration, i);
      if (!is(d, s_.variable_declarator)) continue;
      add_variable(text(ts_node_child_by_field_id(d, s_.name)), type, field);
    }
  }

  // The line is the 1-based start row of `at`, which is the name node for method invocations and
  // the whole expression for constructor calls. The method is kNone in field initializers.
  void add_call(TSNode at, CallKind kind, std::string operand, std::string name, TSNode arguments) {
    const uint32_t type = current_type();
    if (type == kNone) return;
    facts_.calls.push_back(Call{type, current_method(), ts_node_start_point(at).row + 1,
                                argument_count(arguments), kind, std::move(operand),
                                std::move(name)});
  }

  // Package, imports, variables and calls.
  void read_fact(TSNode node, TSSymbol sym) {
    // Annotations give "" from dotted, so the package's dotted name is what ends up stored.
    if (sym == s_.package_declaration) {
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        std::string d = dotted(ts_node_named_child(node, i));
        if (!d.empty()) facts_.package = std::move(d);
      }
    } else if (sym == s_.import_declaration) {
      // `import static a.b.C.*;` gives path "a.b.C", static and on demand. The keywords and ';'
      // give "" from dotted, so the path comes from the first identifier child.
      Import import;
      for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
        const TSNode c = ts_node_child(node, i);
        if (!ts_node_is_named(c) && std::string_view(ts_node_type(c)) == "static") {
          import.is_static = true;
        } else if (is(c, s_.asterisk)) {
          import.on_demand = true;
        } else if (import.path.empty()) {
          import.path = dotted(c);
        }
      }
      if (!import.path.empty()) facts_.imports.push_back(std::move(import));
    } else if (sym == s_.field_declaration) {
      add_declarators(node, true);
    } else if (sym == s_.local_variable_declaration) {
      add_declarators(node, false);
    } else if (sym == s_.formal_parameter || sym == s_.enhanced_for_statement ||
               sym == s_.resource) {
      // A record's components are its fields.
      add_variable(text(ts_node_child_by_field_id(node, s_.name)),
                   type_text(ts_node_child_by_field_id(node, s_.type)),
                   sym == s_.formal_parameter && current_method() == kNone);
    } else if (sym == s_.catch_formal_parameter) {
      // Stored with an empty type text, so the name is known as a local but gives no receiver
      // type.
      add_variable(text(ts_node_child_by_field_id(node, s_.name)), "", false);
    } else if (sym == s_.spread_parameter) {
      // The declared type of `String... a` is an array, so it is stored with an empty type text.
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        const TSNode d = ts_node_named_child(node, i);
        if (is(d, s_.variable_declarator)) {
          add_variable(text(ts_node_child_by_field_id(d, s_.name)), "", false);
        }
      }
    } else if (sym == s_.lambda_expression) {
      // Untyped lambda parameters hide fields and outer names: unknown type.
      const TSNode params = ts_node_child_by_field_id(node, s_.parameters);
      if (is(params, s_.identifier)) add_variable(text(params), "", false);
      if (is(params, s_.inferred_parameters)) {
        for (uint32_t i = 0; i < ts_node_named_child_count(params); ++i) {
          const TSNode p = ts_node_named_child(params, i);
          if (is(p, s_.identifier)) add_variable(text(p), "", false);
        }
      }
    } else if (sym == s_.method_invocation) {
      // Only the receiver forms that binding.h lists are recorded. A call on any other expression,
      // such as `foo().bar()`, records nothing for bar; the inner foo() is recorded when the walk
      // reaches it.
      const TSNode name = ts_node_child_by_field_id(node, s_.name);
      const TSNode object = ts_node_child_by_field_id(node, s_.object);
      const TSNode arguments = ts_node_child_by_field_id(node, s_.arguments);
      std::string n(text(name));
      if (n.empty()) return;
      // A `super` child that is not the object field means a qualified `X.super.m()`, which is
      // skipped.
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        // X.super.m(): an enclosing instance's or an interface's super.
        if (is(ts_node_named_child(node, i), s_.super_) &&
            !ts_node_eq(ts_node_named_child(node, i), object)) {
          return;
        }
      }
      if (ts_node_is_null(object)) {
        add_call(name, CallKind::kPlain, {}, std::move(n), arguments);
      } else if (is(object, s_.this_)) {
        add_call(name, CallKind::kThis, {}, std::move(n), arguments);
      } else if (is(object, s_.super_)) {
        add_call(name, CallKind::kSuper, {}, std::move(n), arguments);
      } else if (std::string operand = operand_text(object); !operand.empty()) {
        add_call(name, CallKind::kOperand, std::move(operand), std::move(n), arguments);
      }
    } else if (sym == s_.object_creation_expression) {
      // An anonymous "." child marks `outer.new Inner()`, which is skipped.
      for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
        // outer.new Inner(): the inner class of outer's type.
        if (!ts_node_is_named(ts_node_child(node, i)) &&
            std::string_view(ts_node_type(ts_node_child(node, i))) == ".") {
          return;
        }
      }
      // `new ArrayList<>()` stores "ArrayList" as the operand. An annotated type gives "" and no
      // call.
      std::string type = type_text(ts_node_child_by_field_id(node, s_.type));
      if (type.empty()) return;
      add_call(node, CallKind::kNew, std::move(type), {},
               ts_node_child_by_field_id(node, s_.arguments));
    } else if (sym == s_.explicit_constructor_invocation) {
      // A qualified `outer.super(...)` has an object field and is skipped.
      if (!ts_node_is_null(ts_node_child_by_field_id(node, s_.object))) return;
      const TSNode ctor = ts_node_child_by_field_id(node, s_.constructor);
      // The kind is chosen before the check below, which rejects any constructor field other than
      // this or super.
      const CallKind kind = is(ctor, s_.this_) ? CallKind::kThisCall : CallKind::kSuperCall;
      if (!is(ctor, s_.this_) && !is(ctor, s_.super_)) return;
      add_call(node, kind, {}, {}, ts_node_child_by_field_id(node, s_.arguments));
    }
  }

  // Text that is not valid UTF-8 reads as "", so such names define nothing and add no variable.
  std::string_view text(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    std::string_view t = node_text(node, source_);
    return is_valid_utf8(t) ? t : std::string_view();
  }
  bool is(TSNode node, TSSymbol symbol) const {
    return !ts_node_is_null(node) && ts_node_symbol(node) == symbol;
  }
  const std::string& scope_qn() const {
    return scopes_.empty() ? file_qn_ : scopes_.back().qualified_name;
  }

  // Facts are read before the node's own scope opens. A method declaration's parameters are its
  // children, so they are read inside its scope and owned by that method.
  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    read_fact(node, sym);
    if (sym == s_.class_declaration || sym == s_.record_declaration) {
      define(node, node, NodeLabel::kClass, depth, false);
    } else if (sym == s_.interface_declaration || sym == s_.annotation_type_declaration) {
      define(node, node, NodeLabel::kInterface, depth, false);
    } else if (sym == s_.enum_declaration) {
      define(node, node, NodeLabel::kEnum, depth, false);
    } else if (sym == s_.method_declaration || sym == s_.constructor_declaration ||
               sym == s_.compact_constructor_declaration ||
               sym == s_.annotation_type_element_declaration) {
      define(node, node, NodeLabel::kMethod, depth, true);
    } else if (sym == s_.class_body) {
      // The body of an anonymous class, or of an enum constant: its scope
      // opens here, after the arguments (which belong to the scope around).
      const TSNode parent = ts_node_parent(node);
      // Counted per enclosing qualified name: two anonymous classes in A.m become A.m.$1 and
      // A.m.$2, and one directly in A becomes A.$1. The creation expression is the span, and the
      // null declaration tells add_type the class is anonymous. The scope opens at the
      // class_body's depth, so the arguments, which come before it, stay in the outer scope.
      if (is(parent, s_.object_creation_expression)) {
        const std::string around = scope_qn();
        const uint32_t n = ++anonymous_[around];
        std::string name("$");
        name.append(std::to_string(n));
        add(parent, std::move(name), NodeLabel::kClass, depth, false, TSNode{});
      } else if (is(parent, s_.enum_constant)) {
        // Named after the constant and spanning it, but the scope opens at the body's depth.
        // Constants without a body define nothing.
        define(parent, parent, NodeLabel::kClass, depth, false);
      }
    }
    return true;
  }

  // A definition named by node's name field, spanning span.
  void define(TSNode node, TSNode span, NodeLabel label, uint32_t depth, bool callable) {
    std::string_view name = text(ts_node_child_by_field_id(node, s_.name));
    if (name.empty()) return;
    add(span, std::string(name), label, depth, callable, node);
  }

  void add(TSNode span, std::string name, NodeLabel label, uint32_t depth, bool callable,
           TSNode declaration) {
    // A repeat first tries the parameter types. A second `m(int)` becomes "A.m(int)", and if that
    // too was seen, it becomes "A.m(int)@{line}". Repeated types go straight to "@{line}".
    const std::string& around = scope_qn();
    std::string qn = around;
    if (!scopes_.empty()) qn.push_back('.');
    qn.append(name);
    if (seen_.count(qn) != 0 && callable) {
      std::string with_types = qn;
      with_types.append("(").append(parameter_types(declaration)).append(")");
      if (seen_.count(with_types) == 0) qn = std::move(with_types);
    }
    if (seen_.count(qn) != 0) {
      qn.append("@").append(std::to_string(ts_node_start_point(span).row + 1));
    }
    // Only the keys of seen_ are looked up.
    seen_.insert({qn, 1});
    definitions_.push_back(Definition{name, qn, ts_node_start_point(span).row + 1,
                                      ts_node_end_point(span).row + 1, label});
    // The scope's depth is the depth of the node that opened it, which is what run compares when
    // popping.
    Scope scope{qn, depth};
    if (callable) {
      scope.method = add_method(declaration, std::move(name), std::move(qn));
    } else {
      scope.type = add_type(span, declaration, std::move(name), std::move(qn));
    }
    scopes_.push_back(std::move(scope));
  }

  // current_type still names the enclosing type here, because this type's scope is pushed after
  // add_type returns.
  uint32_t add_type(TSNode span, TSNode declaration, std::string name, std::string qn) {
    Type t;
    t.outer = current_type();
    // A type is local when it is anonymous, declared inside a method, or nested in an unnamed
    // type. An enum constant body is set local below.
    t.local = ts_node_is_null(declaration) || current_method() != kNone ||
              (t.outer != kNone && facts_.types[t.outer].name.empty());
    t.qualified_name = std::move(qn);
    if (ts_node_is_null(declaration)) {
      // An anonymous class: a subclass of the type it is created from.
      t.super_type = type_text(ts_node_child_by_field_id(span, s_.type));
    } else if (is(declaration, s_.enum_constant)) {
      // An enum constant's body: a subclass of its enum.
      t.local = true;
      // The enum's simple name, which resolves like any other type name in the file.
      if (t.outer != kNone) t.super_type = facts_.types[t.outer].name;
    } else {
      t.name = std::move(name);
      t.type_parameters = type_parameters(declaration);
      for (uint32_t i = 0; i < ts_node_named_child_count(declaration); ++i) {
        const TSNode c = ts_node_named_child(declaration, i);
        // Keeps the last non-empty type text among the superclass clause's children.
        if (is(c, s_.superclass)) {
          for (uint32_t j = 0; j < ts_node_named_child_count(c); ++j) {
            std::string st = type_text(ts_node_named_child(c, j));
            if (!st.empty()) t.super_type = std::move(st);
          }
        } else if (is(c, s_.super_interfaces) || is(c, s_.extends_interfaces)) {
          for (uint32_t j = 0; j < ts_node_named_child_count(c); ++j) {
            const TSNode list = ts_node_named_child(c, j);
            if (!is(list, s_.type_list)) continue;
            for (uint32_t k = 0; k < ts_node_named_child_count(list); ++k) {
              // An interface whose text is unknown still counts: it may
              // declare what is called.
              t.interfaces.push_back(type_text(ts_node_named_child(list, k)));
            }
          }
        }
      }
    }
    facts_.types.push_back(std::move(t));
    // The index returned here is what Scope.type, Type.outer, Method.type and variable owners
    // refer to.
    return static_cast<uint32_t>(facts_.types.size() - 1);
  }

  // Returns kNone without recording when no type encloses the declaration.
  uint32_t add_method(TSNode declaration, std::string name, std::string qn) {
    const uint32_t type = current_type();
    if (type == kNone) return kNone;
    Method m;
    m.type = type;
    m.name = std::move(name);
    m.qualified_name = std::move(qn);
    const TSSymbol sym = ts_node_symbol(declaration);
    m.constructor = sym == s_.constructor_declaration || sym == s_.compact_constructor_declaration;
    m.type_parameters = type_parameters(declaration);
    TSNode params = ts_node_child_by_field_id(declaration, s_.parameters);
    // A compact constructor has no parameter list of its own, so its arity is counted from the
    // enclosing record's components.
    if (sym == s_.compact_constructor_declaration) {
      // The record's components are its parameters.
      TSNode record = ts_node_parent(declaration);
      while (!ts_node_is_null(record) && !is(record, s_.record_declaration)) {
        record = ts_node_parent(record);
      }
      if (!ts_node_is_null(record)) params = ts_node_child_by_field_id(record, s_.parameters);
    }
    if (!ts_node_is_null(params)) {
      for (uint32_t i = 0; i < ts_node_named_child_count(params); ++i) {
        const TSNode p = ts_node_named_child(params, i);
        // The receiver parameter (`Foo this`) is neither kind and adds nothing to the arity.
        if (is(p, s_.formal_parameter)) ++m.arity;
        if (is(p, s_.spread_parameter)) {
          ++m.arity;
          m.varargs = true;
        }
      }
      m.parameters = parameter_types(declaration);
    }
    facts_.methods.push_back(std::move(m));
    return static_cast<uint32_t>(facts_.methods.size() - 1);
  }

  // "int,List<String>,String..." of a method's or constructor's parameters.
  std::string parameter_types(TSNode declaration) const {
    std::string out;
    const TSNode params = ts_node_child_by_field_id(declaration, s_.parameters);
    if (ts_node_is_null(params)) return out;
    for (uint32_t i = 0; i < ts_node_named_child_count(params); ++i) {
      const TSNode p = ts_node_named_child(params, i);
      std::string type;
      if (is(p, s_.formal_parameter)) {
        type = without_spaces(text(ts_node_child_by_field_id(p, s_.type)));
      } else if (is(p, s_.spread_parameter)) {
        for (uint32_t j = 0; j < ts_node_named_child_count(p); ++j) {
          const TSNode c = ts_node_named_child(p, j);
          if (is(c, s_.modifiers) || ts_node_is_extra(c)) continue;
          type = without_spaces(text(c));
          type.append("...");
          break;
        }
      } else {
        continue;  // the receiver parameter (`Foo this`) and comments
      }
      if (!out.empty()) out.push_back(',');
      out.append(type);
    }
    return out;
  }

  static std::string without_spaces(std::string_view t) {
    std::string out;
    for (char c : t) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
  }

  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  Facts& facts_;
  std::string file_qn_;
  std::vector<Scope> scopes_;
  // Qualified names already given in this file, including the "(...)" and "@{line}" forms.
  std::unordered_map<std::string, uint32_t> seen_;
  std::unordered_map<std::string, uint32_t> anonymous_;  // per scope: anonymous classes so far
};

}  // namespace

// Definitions are appended to the caller's vector; the facts are new for each file.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  Facts facts;
  JavaPass pass(source, rel_path, project, definitions, facts);
  pass.run(root);
  return facts;
}

}  // namespace vexlin::java
