#include "core/resolve/product/go/facts_pass.h"

#include <string>
#include <unordered_map>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/go/grammar.h"

namespace vexlin::go {
namespace {

constexpr uint32_t kNever = UINT32_MAX;

class GoPass {
 public:
  GoPass(TSNode root, std::string_view source, std::string_view rel_path, std::string_view project,
         std::vector<Definition>& definitions)
      : root_(root), source_(source), s_(symbols()), definitions_(definitions) {
    file_qn_.append(project).append("::").append(rel_path).append("::");
    contexts_.push_back(Context{kNoDecl, kNever, {}, {}});
  }

  Facts run() {
    TreeCursor cursor(root_);
    uint32_t depth = 0;
    for (;;) {
      if (enter(cursor.node(), depth) && cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        leave(depth);
        if (depth > 0 && cursor.next_sibling()) break;
        if (depth == 0 || !cursor.parent()) {
          finish(contexts_.front());
          return std::move(facts_);
        }
        --depth;
      }
    }
  }

 private:
  struct Local {
    std::string type;  // the type text every declaration agrees on, else empty
  };
  struct RawCall {
    uint32_t line;
    std::string operand;
    std::string name;
  };
  // A top-level function or method (or the file itself): where calls are
  // made from, and the locals they may refer to.
  struct Context {
    uint32_t decl;
    uint32_t depth;
    std::unordered_map<std::string, Local> locals;
    std::vector<RawCall> calls;
  };
  struct Scope {
    std::string qualified_name;
    uint32_t depth;
  };

  // The node's text; none for a missing node or text that is not UTF-8.
  std::string_view text(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    std::string_view t = node_text(node, source_);
    return is_valid_utf8(t) ? t : std::string_view();
  }
  TSNode field(TSNode node, TSFieldId id) const { return ts_node_child_by_field_id(node, id); }
  bool is(TSNode node, TSSymbol symbol) const {
    return !ts_node_is_null(node) && ts_node_symbol(node) == symbol;
  }
  bool in_body() const { return !bodies_.empty(); }

  // Visits node; answers whether its children are to be visited.
  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym == s_.package_clause) {
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        TSNode c = ts_node_named_child(node, i);
        if (is(c, s_.package_identifier)) facts_.package = std::string(text(c));
      }
      return false;
    }
    if (sym == s_.import_spec) {
      read_import(node);
      return false;
    }
    if (sym == s_.function_declaration) {
      enter_function(node, depth, std::string_view());
    } else if (sym == s_.method_declaration) {
      enter_function(node, depth, receiver_type(node));
    } else if (sym == s_.func_literal) {
      bodies_.push_back(depth);
    } else if (sym == s_.type_spec || sym == s_.type_alias) {
      enter_type(node, depth);
    } else if (sym == s_.method_elem) {
      enter_interface_method(node);
    } else if (sym == s_.call_expression) {
      record_call(node);
    } else if (in_body()) {
      declare_locals(node, sym);
    } else if (sym == s_.var_spec || sym == s_.const_spec) {
      declare_package_values(node);
    }
    return true;
  }

  void leave(uint32_t depth) {
    if (!scopes_.empty() && scopes_.back().depth == depth) scopes_.pop_back();
    if (!bodies_.empty() && bodies_.back() == depth) bodies_.pop_back();
    if (contexts_.size() > 1 && contexts_.back().depth == depth) {
      finish(contexts_.back());
      contexts_.pop_back();
    }
  }

  std::string qualified_name_for(std::string_view name) const {
    std::string qn = scopes_.empty() ? file_qn_ : scopes_.back().qualified_name + ".";
    qn.append(name);
    return qn;
  }

  // The second and later definitions of one qualified name in the file
  // take the line they start on.
  std::string unique(std::string qn, TSNode node) {
    if (++seen_[qn] > 1) qn.append("@").append(std::to_string(ts_node_start_point(node).row + 1));
    return qn;
  }

  uint32_t add(TSNode node, std::string_view name, std::string qn, NodeLabel label, DeclKind kind,
               std::string_view receiver, std::string result) {
    definitions_.push_back(Definition{std::string(name), qn, ts_node_start_point(node).row + 1,
                                      ts_node_end_point(node).row + 1, label});
    facts_.decls.push_back(
        Decl{kind, std::string(name), std::string(receiver), std::move(qn), std::move(result)});
    return static_cast<uint32_t>(facts_.decls.size() - 1);
  }

  void enter_function(TSNode node, uint32_t depth, std::string_view receiver) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return;
    const bool method = ts_node_symbol(node) == s_.method_declaration;
    std::string qn = file_qn_;
    if (!receiver.empty()) qn.append(receiver).append(".");
    qn = unique(qn.append(name), node);
    const uint32_t decl = add(node, name, qn, method ? NodeLabel::kMethod : NodeLabel::kFunction,
                              method ? DeclKind::kMethod : DeclKind::kFunction, receiver,
                              result_type(field(node, s_.result)));
    scopes_.push_back(Scope{std::move(qn), depth});
    bodies_.push_back(depth);
    contexts_.push_back(Context{decl, depth, {}, {}});
  }

  void enter_type(TSNode node, uint32_t depth) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return;
    const TSNode type = field(node, s_.type);
    NodeLabel label = NodeLabel::kClass;
    if (is(type, s_.struct_type)) label = NodeLabel::kStruct;
    if (is(type, s_.interface_type)) label = NodeLabel::kInterface;
    std::string qn = unique(qualified_name_for(name), node);
    // A type inside a function hides the package's type of that name there.
    if (in_body()) declare(name, std::string());
    add(node, name, qn, label, in_body() ? DeclKind::kLocal : DeclKind::kType, std::string_view(),
        std::string());
    scopes_.push_back(Scope{std::move(qn), depth});
  }

  // Only the methods of a named interface are definitions (an interface
  // written inline in a parameter or field type names no type).
  void enter_interface_method(TSNode node) {
    const TSNode iface = ts_node_parent(node);
    const TSNode spec = ts_node_is_null(iface) ? iface : ts_node_parent(iface);
    if (!is(iface, s_.interface_type) || !(is(spec, s_.type_spec) || is(spec, s_.type_alias))) {
      return;
    }
    if (scopes_.empty()) return;
    const std::string_view name = text(field(node, s_.name));
    const std::string_view type = text(field(spec, s_.name));
    if (name.empty() || type.empty()) return;
    add(node, name, unique(qualified_name_for(name), node), NodeLabel::kMethod,
        in_body() ? DeclKind::kLocal : DeclKind::kInterfaceMethod, type, std::string());
  }

  void read_import(TSNode node) {
    const TSNode path = field(node, s_.path);
    std::string_view p = text(path);
    if (p.size() < 2) return;
    p = p.substr(1, p.size() - 2);  // the quotes or backquotes
    facts_.imports.push_back(Import{std::string(text(field(node, s_.name))), std::string(p)});
  }

  // The receiver's type name: T of `(r T)`, `(r *T)`, `(r *T[K])`.
  std::string_view receiver_type(TSNode method) const {
    const TSNode list = field(method, s_.receiver);
    if (ts_node_is_null(list)) return {};
    for (uint32_t i = 0; i < ts_node_named_child_count(list); ++i) {
      TSNode p = ts_node_named_child(list, i);
      if (!is(p, s_.parameter_declaration)) continue;
      std::string t = type_text(field(p, s_.type));
      if (t.find('.') != std::string::npos) return {};
      TSNode n = base_type(field(p, s_.type));
      return is(n, s_.type_identifier) ? text(n) : std::string_view();
    }
    return {};
  }

  // The first named child that is not a comment.
  static TSNode first_named_child(TSNode node) {
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      if (!ts_node_is_extra(c)) return c;
    }
    return TSNode{};
  }

  // Strips pointers, parentheses and type arguments.
  TSNode base_type(TSNode node) const {
    for (int guard = 0; guard < 64 && !ts_node_is_null(node); ++guard) {
      if (is(node, s_.pointer_type) || is(node, s_.parenthesized_type)) {
        node = first_named_child(node);
      } else if (is(node, s_.generic_type)) {
        node = field(node, s_.type);
      } else {
        break;
      }
    }
    return node;
  }

  std::string type_text(TSNode node) const {
    node = base_type(node);
    if (is(node, s_.type_identifier)) return std::string(text(node));
    if (is(node, s_.qualified_type)) {
      std::string_view p = text(field(node, s_.package)), n = text(field(node, s_.name));
      if (p.empty() || n.empty()) return {};
      return std::string(p).append(".").append(n);
    }
    return {};
  }

  // The first result's type text: `T`, `*T`, or the first of `(T, error)`.
  std::string result_type(TSNode result) const {
    if (ts_node_is_null(result)) return {};
    if (!is(result, s_.parameter_list)) return type_text(result);
    for (uint32_t i = 0; i < ts_node_named_child_count(result); ++i) {
      TSNode p = ts_node_named_child(result, i);
      if (is(p, s_.parameter_declaration)) return type_text(field(p, s_.type));
      return {};
    }
    return {};
  }

  // The type text of what an expression gives: T{...}, &T{...}, new(T),
  // F(...) or p.F(...) (its first result), T(x) (a conversion).
  std::string value_type(TSNode e) const {
    if (is(e, s_.unary_expression)) {
      std::string_view t = text(e);
      if (t.empty() || t.front() != '&') return {};
      e = field(e, s_.operand);
      return is(e, s_.composite_literal) ? type_text(field(e, s_.type)) : std::string();
    }
    if (is(e, s_.composite_literal)) return type_text(field(e, s_.type));
    if (!is(e, s_.call_expression)) return {};
    TSNode f = field(e, s_.function);
    if (is(f, s_.identifier) && text(f) == "new") {
      TSNode args = field(e, s_.arguments);
      if (ts_node_is_null(args) || ts_node_named_child_count(args) != 1) return {};
      TSNode t = ts_node_named_child(args, 0);
      if (is(t, s_.identifier)) return std::string(text(t));
      if (is(t, s_.selector_expression)) return dotted(t);
      return type_text(t);
    }
    if (is(f, s_.identifier)) return "()" + std::string(text(f));
    if (is(f, s_.selector_expression)) {
      std::string d = dotted(f);
      return d.empty() ? d : "()" + d;
    }
    return {};
  }

  // "p.F" of a selector whose operand is a plain name, else empty.
  std::string dotted(TSNode selector) const {
    TSNode operand = field(selector, s_.operand);
    if (!is(operand, s_.identifier)) return {};
    std::string_view o = text(operand), f = text(field(selector, s_.field));
    if (o.empty() || f.empty()) return {};
    return std::string(o).append(".").append(f);
  }

  void declare(std::string_view name, std::string type) {
    if (name.empty() || name == "_") return;
    auto [it, added] = contexts_.back().locals.try_emplace(std::string(name), Local{type});
    if (!added && it->second.type != type) it->second.type.clear();
  }

  // Declares the names of node's field id, each with the type text of the
  // value at its position when values is a list of as many.
  void declare_names(TSNode node, TSFieldId name_field, std::string type, TSNode values) {
    std::vector<TSNode> names;
    TreeCursor c(node);
    if (c.first_child()) {
      do {
        if (ts_tree_cursor_current_field_id(c.get()) == name_field) names.push_back(c.node());
      } while (c.next_sibling());
    }
    // `a, b := x, y` and `a := x` name their identifiers in an expression list.
    if (names.size() == 1 && is(names[0], s_.expression_list)) {
      TSNode list = names[0];
      names.clear();
      for (uint32_t i = 0; i < ts_node_named_child_count(list); ++i) {
        names.push_back(ts_node_named_child(list, i));
      }
    }
    const uint32_t value_count =
        is(values, s_.expression_list) ? ts_node_named_child_count(values) : 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!is(names[i], s_.identifier)) continue;
      std::string t = type;
      if (t.empty() && value_count == names.size()) {
        t = value_type(ts_node_named_child(values, static_cast<uint32_t>(i)));
      } else if (t.empty() && value_count == 1 && i == 0) {
        // `x, err := NewX()`: the first result.
        std::string v = value_type(ts_node_named_child(values, 0));
        if (v.starts_with("()")) t = std::move(v);
      }
      declare(text(names[i]), std::move(t));
    }
  }

  void declare_locals(TSNode node, TSSymbol sym) {
    if (sym == s_.parameter_declaration) {
      declare_names(node, s_.name, type_text(field(node, s_.type)), TSNode{});
    } else if (sym == s_.variadic_parameter_declaration) {
      declare_names(node, s_.name, std::string(), TSNode{});
    } else if (sym == s_.short_var_declaration) {
      declare_names(node, s_.left, std::string(), field(node, s_.right));
    } else if (sym == s_.var_spec) {
      declare_names(node, s_.name, type_text(field(node, s_.type)), field(node, s_.value));
    } else if (sym == s_.const_spec) {
      declare_names(node, s_.name, std::string(), TSNode{});
    } else if (sym == s_.range_clause || sym == s_.receive_statement) {
      declare_names(node, s_.left, std::string(), TSNode{});
    } else if (sym == s_.type_switch_statement) {
      declare_names(node, s_.alias, std::string(), TSNode{});
    }
  }

  // A package's variables and constants share its names with its
  // functions: files for different platforms may declare one name as a
  // function in one and a variable in another.
  void declare_package_values(TSNode node) {
    TreeCursor c(node);
    if (!c.first_child()) return;
    do {
      if (ts_tree_cursor_current_field_id(c.get()) != s_.name || !is(c.node(), s_.identifier)) {
        continue;
      }
      const std::string_view name = text(c.node());
      if (name.empty() || name == "_") continue;
      facts_.decls.push_back(Decl{DeclKind::kValue, std::string(name), {}, {}, {}});
    } while (c.next_sibling());
  }

  void record_call(TSNode node) {
    TSNode f = field(node, s_.function);
    // (f)(x) and f[T](x) call f.
    for (int guard = 0; guard < 64; ++guard) {
      if (is(f, s_.parenthesized_expression) && ts_node_named_child_count(f) == 1) {
        f = ts_node_named_child(f, 0);
      } else if (is(f, s_.index_expression)) {
        f = field(f, s_.operand);
      } else {
        break;
      }
    }
    RawCall call;
    TSNode name_node = f;
    if (is(f, s_.identifier)) {
      call.name = std::string(text(f));
    } else if (is(f, s_.selector_expression)) {
      TSNode operand = field(f, s_.operand);
      name_node = field(f, s_.field);
      if (!is(operand, s_.identifier)) return;
      call.operand = std::string(text(operand));
      call.name = std::string(text(name_node));
      if (call.operand.empty()) return;
    } else {
      return;
    }
    if (call.name.empty()) return;
    call.line = ts_node_end_point(name_node).row + 1;
    contexts_.back().calls.push_back(std::move(call));
  }

  // The calls of a finished function become facts, now that all its locals
  // are known.
  void finish(Context& context) {
    auto local = [&](std::string_view name) -> const Local* {
      auto it = context.locals.find(std::string(name));
      return it == context.locals.end() ? nullptr : &it->second;
    };
    for (RawCall& raw : context.calls) {
      Call call{context.decl, raw.line, std::move(raw.operand), std::move(raw.name), {}};
      if (call.operand.empty()) {
        if (local(call.name) != nullptr) continue;
      } else if (const Local* l = local(call.operand)) {
        if (l->type.empty()) continue;
        // A type text that starts with a local name names no package type.
        std::string_view head = l->type;
        if (head.starts_with("()")) head.remove_prefix(2);
        head = head.substr(0, head.find('.'));
        if (local(head) != nullptr) continue;
        call.operand_type = l->type;
      }
      facts_.calls.push_back(std::move(call));
    }
    context.calls.clear();
  }

  TSNode root_;
  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  Facts facts_;
  std::string file_qn_;
  std::vector<Scope> scopes_;
  std::vector<uint32_t> bodies_;  // depths of the function bodies open
  std::vector<Context> contexts_;
  std::unordered_map<std::string, uint32_t> seen_;
};

}  // namespace

Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  GoPass pass(root, source, rel_path, project, definitions);
  return pass.run();
}

}  // namespace vexlin::go
