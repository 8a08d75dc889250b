/*
 * Walks a PHP syntax tree once, depth first, recording each named type, anonymous class and
 * function as a Definition and collecting the Facts that call binding needs. enter handles a node
 * when it is reached, and leave, given the depth being left, pops the namespace, scope, open type
 * and call context that started at that depth, so these stacks follow the tree's nesting. Names
 * are resolved as they are read, against the current namespace and use imports. Calls wait in
 * their function's context until it closes, when a $x receiver can be typed from the function's
 * parameters; the file-level context is finished last.
 */
#include "core/resolve/product/php/facts_pass.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/php/grammar.h"

namespace vexlin::php {
namespace {

// A depth no node has: the file context's depth, and namespace_depth_ while no braced namespace is
// open.
constexpr uint32_t kNever = UINT32_MAX;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class PhpPass {
 public:
  PhpPass(TSNode root, std::string_view source, std::string_view rel_path, std::string_view project,
          std::vector<Definition>& definitions)
      : root_(root), source_(source), s_(symbols()), definitions_(definitions) {
    // Every qualified name starts "project::rel_path::".
    file_qn_.append(project).append("::").append(rel_path).append("::");
    // The file-scope context, with function kNone; leave never pops it since it is always the
    // first.
    contexts_.push_back(Context{kNone, kNever, {}, {}, {}});
  }

  Facts run() {
    TreeCursor cursor(root_);
    uint32_t depth = 0;
    for (;;) {
      // Children are walked only when enter returns true; use statements and type lists return
      // false, so their names are never read as calls.
      if (enter(cursor.node(), depth) && cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        // Called once for every node as it is finished, leaves included, with that node's depth.
        leave(depth);
        if (depth > 0 && cursor.next_sibling()) break;
        // Back at the root: the file context's calls are added last.
        if (depth == 0 || !cursor.parent()) {
          finish(contexts_.front());
          return std::move(facts_);
        }
        --depth;
      }
    }
  }

 private:
  struct RawCall {
    Call call;
    std::string variable;  // $x of $x->m(), to be typed when the function ends
  };
  // A function or method (or the file): where calls are made from, and the
  // parameters their receivers may be.
  struct Context {
    uint32_t function;
    uint32_t depth;
    std::unordered_map<std::string, std::string> parameters;  // $x -> type fqn ("" unknown)
    // Variables assigned anywhere in the function, before or after a call; calls on them stay
    // untyped.
    std::unordered_set<std::string> assigned;
    std::vector<RawCall> calls;
  };
  struct Scope {
    std::string qualified_name;  // "C.m", "f", "C.m.$1"
    // Depth of the node that opened it, so leave pops it with that node.
    uint32_t depth;
  };
  struct OpenType {
    // Index into facts_.types.
    uint32_t type;
    uint32_t depth;
  };

  std::string_view text(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    std::string_view t = node_text(node, source_);
    // Invalid UTF-8 reads as empty, which the callers' emptiness checks then skip.
    return is_valid_utf8(t) ? t : std::string_view();
  }
  TSNode field(TSNode node, TSFieldId id) const { return ts_node_child_by_field_id(node, id); }
  bool is(TSNode node, TSSymbol symbol) const {
    return !ts_node_is_null(node) && ts_node_symbol(node) == symbol;
  }
  bool is_name(TSNode node) const {
    return is(node, s_.name_node) || is(node, s_.qualified_name) || is(node, s_.relative_name);
  }
  uint32_t line(TSNode node) const { return ts_node_start_point(node).row + 1; }
  // The innermost open type, so calls inside an anonymous class take that class as their type.
  uint32_t open_type() const { return types_.empty() ? kNone : types_.back().type; }

  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym == s_.namespace_definition) {
      namespace_ = std::string(text(field(node, s_.name)));
      // Imports reset at every namespace statement; only the braced form records a depth for
      // leave, so "namespace X;" lasts until the next namespace statement.
      class_imports_.clear();
      function_imports_.clear();
      if (!ts_node_is_null(field(node, s_.body))) namespace_depth_ = depth;
      return true;
    }
    if (sym == s_.namespace_use_declaration) {
      read_use(node);
      return false;
    }
    if (sym == s_.class_declaration || sym == s_.interface_declaration ||
        sym == s_.trait_declaration || sym == s_.enum_declaration || sym == s_.anonymous_class) {
      enter_type(node, sym, depth);
    } else if (sym == s_.base_clause || sym == s_.class_interface_clause ||
               sym == s_.use_declaration) {
      read_type_list(node, sym);
      return false;
    } else if (sym == s_.function_definition || sym == s_.method_declaration) {
      enter_function(node, sym, depth);
    } else if (sym == s_.simple_parameter || sym == s_.property_promotion_parameter) {
      // Parameters are children of the function node, so they land in the context enter_function
      // has just pushed.
      read_parameter(node);
    } else if (sym == s_.assignment_expression) {
      const TSNode left = field(node, s_.left);
      // Only a plain $x on the left counts.
      if (is(left, s_.variable_name)) context().assigned.insert(std::string(text(left)));
    } else if (sym == s_.function_call_expression) {
      read_function_call(node);
    } else if (sym == s_.object_creation_expression) {
      read_new(node);
    } else if (sym == s_.scoped_call_expression) {
      read_scoped_call(node);
    } else if (sym == s_.member_call_expression || sym == s_.nullsafe_member_call_expression) {
      read_member_call(node);
    }
    return true;
  }

  void leave(uint32_t depth) {
    if (namespace_depth_ == depth) {
      namespace_.clear();
      class_imports_.clear();
      function_imports_.clear();
      namespace_depth_ = kNever;
    }
    if (!scopes_.empty() && scopes_.back().depth == depth) scopes_.pop_back();
    if (!types_.empty() && types_.back().depth == depth) types_.pop_back();
    // The size check keeps the file context, which finish handles from run.
    if (contexts_.size() > 1 && contexts_.back().depth == depth) {
      finish(contexts_.back());
      contexts_.pop_back();
    }
  }

  Context& context() { return contexts_.back(); }

  // A declaration starts after its attributes (#[...]), as PHP counts it.
  uint32_t first_line(TSNode node) const {
    for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
      TSNode c = ts_node_child(node, i);
      // Comments (extra nodes) are skipped as well as attributes.
      if (!ts_node_is_extra(c) && !is(c, s_.attribute_list)) return line(c);
    }
    return line(node);
  }

  // The second and later definitions of one qualified name in the file
  // take the line they start on.
  std::string add(TSNode node, std::string_view name, std::string_view local_name,
                  NodeLabel label) {
    std::string qn = file_qn_ + std::string(local_name);
    const uint32_t start = first_line(node);
    if (++seen_[qn] > 1) qn.append("@").append(std::to_string(start));
    definitions_.push_back(
        Definition{std::string(name), qn, start, ts_node_end_point(node).row + 1, label});
    return qn;
  }

  // A class name as written, resolved: fully qualified, `namespace\`, the
  // first part imported, or relative to the namespace.
  std::string resolve_class(std::string_view t) const {
    // In namespace App with "use Foo\Bar;": "\X" gives "X", "namespace\Y" gives "App\Y", "Bar\Baz"
    // gives "Foo\Bar\Baz", "Z" gives "App\Z".
    if (t.starts_with('\\')) return std::string(t.substr(1));
    if (lower(t.substr(0, 10)) == "namespace\\") return join(namespace_, t.substr(10));
    const size_t sep = t.find('\\');
    // Only the first segment is looked up, case-insensitively.
    auto it = class_imports_.find(lower(t.substr(0, sep)));
    if (it != class_imports_.end()) {
      return sep == std::string_view::npos ? it->second : it->second + std::string(t.substr(sep));
    }
    return join(namespace_, t);
  }
  static std::string join(std::string_view ns, std::string_view rest) {
    if (ns.empty()) return std::string(rest);
    return std::string(ns).append("\\").append(rest);
  }

  void read_use(TSNode node) {
    // "function", "const" or empty (classes), from the statement itself.
    const std::string kind = lower(text(field(node, s_.type)));
    std::string prefix;
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      // Only the group form "use A\{B, C}" has this name, and it comes before the group, so the
      // group's clauses see it.
      if (is(c, s_.namespace_name)) prefix = std::string(text(c));
      if (is(c, s_.namespace_use_clause)) read_use_clause(c, kind, "");
      if (is(c, s_.namespace_use_group)) {
        for (uint32_t k = 0; k < ts_node_named_child_count(c); ++k) {
          TSNode g = ts_node_named_child(c, k);
          if (is(g, s_.namespace_use_clause)) read_use_clause(g, kind, prefix);
        }
      }
    }
  }

  void read_use_clause(TSNode clause, std::string kind, const std::string& prefix) {
    const TSNode own_kind = field(clause, s_.type);
    // A clause's own kind wins, as in "use A\{function f, B}".
    if (!ts_node_is_null(own_kind)) kind = lower(text(own_kind));
    if (kind == "const") return;
    std::string_view name;
    for (uint32_t i = 0; i < ts_node_named_child_count(clause); ++i) {
      TSNode c = ts_node_named_child(clause, i);
      if (is_name(c)) {
        name = text(c);
        break;
      }
    }
    if (name.starts_with('\\')) name.remove_prefix(1);
    if (name.empty()) return;
    std::string fqn = prefix.empty() ? std::string(name) : prefix + "\\" + std::string(name);
    std::string_view alias = text(field(clause, s_.alias));
    // Without an alias the last segment names the import: "use Foo\Bar;" maps "bar" to "Foo\Bar".
    if (alias.empty()) {
      const size_t sep = fqn.rfind('\\');
      alias =
          sep == std::string::npos ? std::string_view(fqn) : std::string_view(fqn).substr(sep + 1);
    }
    auto& imports = kind == "function" ? function_imports_ : class_imports_;
    // Keys are lower case; a later import of the same alias replaces the earlier one.
    imports[lower(alias)] = fqn;
  }

  void enter_type(TSNode node, TSSymbol sym, uint32_t depth) {
    Type t;
    NodeLabel label = NodeLabel::kClass;
    if (sym == s_.interface_declaration) {
      t.kind = TypeKind::kInterface;
      label = NodeLabel::kInterface;
    } else if (sym == s_.trait_declaration) {
      // Traits keep the class label.
      t.kind = TypeKind::kTrait;
    } else if (sym == s_.enum_declaration) {
      t.kind = TypeKind::kEnum;
      label = NodeLabel::kEnum;
    }
    std::string local;
    std::string_view name;
    if (sym == s_.anonymous_class) {
      const std::string scope = scopes_.empty() ? std::string() : scopes_.back().qualified_name;
      // The first anonymous class inside C.m is "C.m.$1", the next "C.m.$2"; at top level "$1".
      local =
          (scope.empty() ? std::string() : scope + ".") + "$" + std::to_string(++anonymous_[scope]);
      name = "$";
    } else {
      name = text(field(node, s_.name));
      // An unnamed declaration adds nothing and opens no type or scope.
      if (name.empty()) return;
      local = std::string(name);
      t.fqn = join(namespace_, name);
    }
    t.qualified_name =
        add(node, sym == s_.anonymous_class ? std::string_view(local) : name, local, label);
    facts_.types.push_back(std::move(t));
    // Pushed with the node's depth so leave closes them when the declaration ends.
    types_.push_back(OpenType{static_cast<uint32_t>(facts_.types.size() - 1), depth});
    scopes_.push_back(Scope{std::move(local), depth});
  }

  // extends (class: the parent; interface: interfaces), implements, and a
  // class body's `use` of traits.
  void read_type_list(TSNode node, TSSymbol sym) {
    // Outside any open type there is nothing to attach the names to.
    if (types_.empty()) return;
    Type& t = facts_.types[types_.back().type];
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      if (!is_name(c)) continue;
      std::string fqn = resolve_class(text(c));
      // Only a class gets a parent; an interface's extends falls through to traits, which
      // facts.h's Type uses for extended interfaces.
      if (sym == s_.base_clause && t.kind == TypeKind::kClass) {
        t.parent = std::move(fqn);
      } else if (sym == s_.class_interface_clause) {
        t.interfaces.push_back(std::move(fqn));
      } else {
        // Trait use inside a class body, and an interface's extended interfaces.
        t.traits.push_back(std::move(fqn));
      }
    }
  }

  void enter_function(TSNode node, TSSymbol sym, uint32_t depth) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return;
    Function f;
    f.name = std::string(name);
    std::string local;
    if (sym == s_.method_declaration) {
      // A method with no open type is dropped.
      if (types_.empty()) return;
      f.type = types_.back().type;
      local = scopes_.back().qualified_name + "." + std::string(name);
    } else {
      local = std::string(name);
      // A plain function's local name is its name alone, even when it is declared inside another
      // function.
      f.fqn = join(namespace_, name);
    }
    f.qualified_name =
        add(node, name, local,
            sym == s_.method_declaration ? NodeLabel::kMethod : NodeLabel::kFunction);
    facts_.functions.push_back(std::move(f));
    scopes_.push_back(Scope{std::move(local), depth});
    // The function's parameters and calls collect here until leave closes it at this depth.
    contexts_.push_back(
        Context{static_cast<uint32_t>(facts_.functions.size() - 1), depth, {}, {}, {}});
  }

  // A parameter's one class type (`T $x`, `?T $x`); anything else (a union,
  // a builtin type, none) is no type.
  void read_parameter(TSNode node) {
    const std::string name(text(field(node, s_.name)));
    if (name.empty()) return;
    TSNode type = field(node, s_.type);
    // ?T is read as T.
    if (is(type, s_.optional_type)) type = ts_node_named_child(type, 0);
    std::string fqn;
    if (is(type, s_.named_type) && ts_node_named_child_count(type) == 1) {
      const TSNode n = ts_node_named_child(type, 0);
      const std::string l = lower(text(n));
      // self, static and parent give no type, whatever their case.
      if (is_name(n) && l != "self" && l != "static" && l != "parent") fqn = resolve_class(text(n));
    }
    auto [it, fresh] = context().parameters.emplace(name, fqn);
    // A parameter name seen twice in one context keeps its type only when both agree; otherwise it
    // is unknown.
    if (!fresh && it->second != fqn) it->second.clear();
  }

  void record(TSNode at, CallKind kind, std::string_view name, std::string target,
              std::string fallback = {}, std::string variable = {}) {
    // Caller and enclosing type come from where the walk is; the line is that of at, the name node
    // for calls.
    Call c{context().function,  line(at),   kind, std::string(name), std::move(target),
           std::move(fallback), open_type()};
    context().calls.push_back(RawCall{std::move(c), std::move(variable)});
  }

  // self, static and parent as a class name; none for any other name.
  static std::optional<CallKind> relative(std::string_view t) {
    const std::string l = lower(t);
    if (l == "self") return CallKind::kSelf;
    if (l == "static") return CallKind::kLate;
    if (l == "parent") return CallKind::kParent;
    return std::nullopt;
  }

  void read_function_call(TSNode node) {
    const TSNode f = field(node, s_.function);
    const std::string_view t = text(f);
    if (t.empty()) return;
    if (is(f, s_.name_node)) {
      auto it = function_imports_.find(lower(t));
      if (it != function_imports_.end()) {
        // An imported function binds only to its import, with no fallback.
        record(f, CallKind::kFunction, t, it->second);
      } else {
        // Inside a namespace, PHP looks for the namespace's function first,
        // then the global one.
        record(f, CallKind::kFunction, t, join(namespace_, t),
               namespace_.empty() ? std::string() : std::string(t));
      }
    } else if (is(f, s_.qualified_name) || is(f, s_.relative_name)) {
      const size_t sep = t.rfind('\\');
      // "Foo\bar()" records name "bar", with the target resolved as a class name would be.
      record(f, CallKind::kFunction, t.substr(sep + 1), resolve_class(t));
    }
  }

  void read_new(TSNode node) {
    const TSNode c = ts_node_named_child(node, 0);
    // Dynamic new $x and anonymous classes are not names, so nothing is recorded.
    if (!is_name(c)) return;
    const std::string_view t = text(c);
    if (std::optional<CallKind> k = relative(t)) {
      // new self, new static and new parent keep no target; bind starts from the enclosing type.
      record(c, *k, "__construct", std::string());
    } else if (!t.empty()) {
      record(c, CallKind::kNew, "__construct", resolve_class(t));
    }
  }

  void read_scoped_call(TSNode node) {
    const TSNode scope = field(node, s_.scope);
    const TSNode name = field(node, s_.name);
    // Calls with a dynamic method name are skipped.
    if (!is(name, s_.name_node) || text(name).empty()) return;
    const std::string_view t = text(scope);
    // The scope may be a relative_scope node or a name spelled self, static or parent.
    if (is(scope, s_.relative_scope) || (is_name(scope) && relative(t))) {
      if (std::optional<CallKind> k = relative(t)) record(name, *k, text(name), std::string());
    } else if (is_name(scope) && !t.empty()) {
      record(name, CallKind::kStatic, text(name), resolve_class(t));
    }
  }

  void read_member_call(TSNode node) {
    const TSNode object = field(node, s_.object);
    const TSNode name = field(node, s_.name);
    // Only $var->name(); chained calls and property receivers record nothing.
    if (!is(name, s_.name_node) || !is(object, s_.variable_name)) return;
    const std::string_view var = text(object);
    if (var.empty() || text(name).empty()) return;
    if (var == "$this") {
      record(name, CallKind::kThis, text(name), std::string());
    } else {
      record(name, CallKind::kTyped, text(name), std::string(), std::string(), std::string(var));
    }
  }

  void finish(Context& ctx) {
    for (RawCall& raw : ctx.calls) {
      if (raw.call.kind == CallKind::kTyped) {
        auto it = ctx.parameters.find(raw.variable);
        // A typed call is dropped when its variable isn't a parameter, has no class type, or is
        // assigned in the function.
        if (it == ctx.parameters.end() || it->second.empty()) continue;
        if (ctx.assigned.count(raw.variable) != 0) continue;
        raw.call.target = it->second;
      }
      // Contexts append their calls as they close, so an inner function's calls come before those
      // of the function around it, and file-scope calls come last.
      facts_.calls.push_back(std::move(raw.call));
    }
    ctx.calls.clear();
  }

  TSNode root_;
  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  Facts facts_;
  std::string file_qn_;
  std::string namespace_;
  uint32_t namespace_depth_ = kNever;
  std::unordered_map<std::string, std::string> class_imports_, function_imports_;
  std::vector<Scope> scopes_;
  std::vector<OpenType> types_;
  std::vector<Context> contexts_;
  // How many times each qualified name has been added, for the "@line" suffix.
  std::unordered_map<std::string, uint32_t> seen_;
  // Anonymous classes counted per enclosing scope's qualified name.
  std::unordered_map<std::string, uint32_t> anonymous_;
};

}  // namespace

// Appends this file's definitions to definitions and returns its facts.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  PhpPass pass(root, source, rel_path, project, definitions);
  return pass.run();
}

}  // namespace vexlin::php
