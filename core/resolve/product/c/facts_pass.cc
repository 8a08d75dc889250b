#include "core/resolve/product/c/facts_pass.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/c/grammar.h"

namespace vexlin::c {
namespace {

constexpr uint32_t kNever = UINT32_MAX;

// What a declarator declares: its name, and whether the name is a function
// (the declarator nearest the name is a function declarator) rather than a
// variable or a pointer to a function.
struct Declared {
  std::string_view name;
  bool function = false;
};

class CPass {
 public:
  CPass(TSNode root, std::string_view source, std::string_view rel_path, std::string_view project,
        std::vector<Definition>& definitions)
      : root_(root), source_(source), s_(symbols()), definitions_(definitions) {
    file_qn_.append(project).append("::").append(rel_path).append("::");
    contexts_.push_back(Context{kNoFunction, kNever, {}, {}, {}});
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
          return done();
        }
        --depth;
      }
    }
  }

 private:
  struct RawCall {
    uint32_t line;
    std::string name;
  };
  // A function definition (or the file itself): where calls are made from,
  // and the locals they may refer to.
  struct Context {
    uint32_t function;
    uint32_t depth;
    std::string qualified_name;  // "f." inside f; empty for the file
    std::unordered_set<std::string> locals;
    std::vector<RawCall> calls;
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
  bool in_function() const { return contexts_.size() > 1; }
  Context& context() { return contexts_.back(); }

  // Visits node; answers whether its children are to be visited.
  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym == s_.preproc_include) {
      read_include(node);
      return false;
    }
    if (sym == s_.preproc_def || sym == s_.preproc_function_def) {
      // The replacement text is no C the grammar parses; the name is what
      // a call of it names.
      const std::string_view name = text(field(node, s_.name));
      if (!name.empty()) hidden_.insert(std::string(name));
      return false;
    }
    if (sym == s_.function_definition) {
      enter_function(node, depth);
    } else if (sym == s_.struct_specifier || sym == s_.union_specifier ||
               sym == s_.enum_specifier) {
      enter_tag(node, sym);
    } else if (sym == s_.type_definition) {
      enter_typedef(node);
    } else if (sym == s_.declaration) {
      enter_declaration(node);
    } else if (sym == s_.parameter_declaration) {
      if (in_function()) {
        const Declared d = declared(field(node, s_.declarator));
        if (!d.name.empty()) context().locals.insert(std::string(d.name));
      }
    } else if (sym == s_.call_expression) {
      const TSNode callee = field(node, s_.function);
      if (is(callee, s_.identifier)) {
        const std::string_view name = text(callee);
        if (!name.empty()) {
          context().calls.push_back(
              RawCall{ts_node_start_point(callee).row + 1, std::string(name)});
        }
      }
    }
    return true;
  }

  void leave(uint32_t depth) {
    if (contexts_.size() > 1 && contexts_.back().depth == depth) {
      finish(contexts_.back());
      contexts_.pop_back();
    }
  }

  // The second and later definitions of one qualified name in the file
  // take the line they start on.
  std::string unique(std::string qn, TSNode node) {
    if (++seen_[qn] > 1) qn.append("@").append(std::to_string(ts_node_start_point(node).row + 1));
    return qn;
  }

  std::string add(TSNode node, std::string_view name, NodeLabel label) {
    std::string qn = file_qn_;
    if (in_function()) qn.append(context().qualified_name);
    qn = unique(qn.append(name), node);
    definitions_.push_back(Definition{std::string(name), qn, ts_node_start_point(node).row + 1,
                                      ts_node_end_point(node).row + 1, label});
    return qn;
  }

  bool says_static(TSNode node) const {
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      if (is(c, s_.storage_class_specifier) && text(c) == "static") return true;
    }
    return false;
  }

  // Follows a declarator to the name it declares.
  Declared declared(TSNode d) const {
    Declared out;
    TSSymbol nearest = 0;
    for (int guard = 0; guard < 256 && !ts_node_is_null(d); ++guard) {
      const TSSymbol sym = ts_node_symbol(d);
      if (sym == s_.identifier || sym == s_.type_identifier) {
        out.name = text(d);
        out.function = nearest == s_.function_declarator;
        return out;
      }
      if (sym == s_.parenthesized_declarator || sym == s_.attributed_declarator) {
        d = first_named_child(d);
        continue;
      }
      if (sym == s_.function_declarator || sym == s_.pointer_declarator ||
          sym == s_.array_declarator) {
        nearest = sym;
      } else if (sym != s_.init_declarator) {
        return out;
      }
      d = field(d, s_.declarator);
    }
    return out;
  }

  // The first named child that is not a comment.
  static TSNode first_named_child(TSNode node) {
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      if (!ts_node_is_extra(c)) return c;
    }
    return TSNode{};
  }

  // A function definition inside another is the grammar's recovery from
  // braces an #if leaves unbalanced (C has no nested functions): it is
  // taken as a function of the file, and its calls as its own.
  void enter_function(TSNode node, uint32_t depth) {
    const Declared d = declared(field(node, s_.declarator));
    if (d.name.empty() || !d.function || is_keyword(d.name)) return;
    std::string qn = file_qn_;
    qn = unique(qn.append(d.name), node);
    definitions_.push_back(Definition{std::string(d.name), qn, ts_node_start_point(node).row + 1,
                                      ts_node_end_point(node).row + 1, NodeLabel::kFunction});
    if (says_static(node)) statics_.insert(std::string(d.name));
    facts_.functions.push_back(Function{std::string(d.name), std::move(qn), false});
    contexts_.push_back(Context{static_cast<uint32_t>(facts_.functions.size() - 1),
                                depth,
                                std::string(d.name) + ".",
                                {},
                                {}});
  }

  // The grammar's recovery from a macro it cannot read sometimes takes a
  // keyword for a function's name.
  static bool is_keyword(std::string_view name) {
    static constexpr std::string_view kKeywords[] = {
        "if",     "else",   "for",  "while",  "do",       "switch",  "case",
        "return", "sizeof", "goto", "break",  "continue", "default", "typedef",
        "struct", "union",  "enum", "static", "extern"};
    for (std::string_view k : kKeywords) {
      if (name == k) return true;
    }
    return false;
  }

  NodeLabel tag_label(TSSymbol sym) const {
    return sym == s_.enum_specifier ? NodeLabel::kEnum : NodeLabel::kStruct;
  }

  void enter_tag(TSNode node, TSSymbol sym) {
    if (ts_node_is_null(field(node, s_.body))) return;
    const std::string_view name = text(field(node, s_.name));
    if (!name.empty()) add(node, name, tag_label(sym));
  }

  // Each name a typedef declares. One that names the body beside it, which
  // has no tag, takes the body's label; one that repeats its type's own tag
  // is that type already.
  void enter_typedef(TSNode node) {
    const TSNode type = field(node, s_.type);
    const TSSymbol type_sym = ts_node_is_null(type) ? 0 : ts_node_symbol(type);
    const bool tag_type =
        type_sym != 0 && (type_sym == s_.struct_specifier || type_sym == s_.union_specifier ||
                          type_sym == s_.enum_specifier);
    const std::string_view tag = tag_type ? text(field(type, s_.name)) : std::string_view();
    const bool body = tag_type && !ts_node_is_null(field(type, s_.body));
    TSTreeCursor walk = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&walk)) {
      do {
        if (ts_tree_cursor_current_field_id(&walk) != s_.declarator) continue;
        const TSNode d = ts_tree_cursor_current_node(&walk);
        const Declared name = declared(d);
        if (name.name.empty()) continue;
        if (in_function()) context().locals.insert(std::string(name.name));
        const bool plain = is(d, s_.type_identifier);
        if (plain && tag_type && tag == name.name) continue;
        if (plain && body && tag.empty()) {
          add(node, name.name, tag_label(type_sym));
        } else {
          add(node, name.name, NodeLabel::kClass);
        }
      } while (ts_tree_cursor_goto_next_sibling(&walk));
    }
    ts_tree_cursor_delete(&walk);
  }

  // Prototypes, and variables (locals inside a function; at file scope, a
  // name a call cannot mean a function defined elsewhere by).
  void enter_declaration(TSNode node) {
    const bool is_static = says_static(node);
    TSTreeCursor walk = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&walk)) {
      do {
        if (ts_tree_cursor_current_field_id(&walk) != s_.declarator) continue;
        const Declared d = declared(ts_tree_cursor_current_node(&walk));
        if (d.name.empty()) continue;
        std::string name(d.name);
        if (d.function) {
          if (is_static) statics_.insert(name);
          declared_.insert(std::move(name));
        } else if (in_function()) {
          context().locals.insert(std::move(name));
        } else {
          hidden_.insert(std::move(name));
        }
      } while (ts_tree_cursor_goto_next_sibling(&walk));
    }
    ts_tree_cursor_delete(&walk);
  }

  void read_include(TSNode node) {
    const TSNode path = field(node, s_.path);
    if (is(path, s_.system_lib_string)) {
      std::string_view p = text(path);
      if (p.size() > 2)
        facts_.includes.push_back(Include{std::string(p.substr(1, p.size() - 2)), true});
      return;
    }
    if (!is(path, s_.string_literal)) return;  // a macro naming the file
    for (uint32_t i = 0; i < ts_node_named_child_count(path); ++i) {
      TSNode c = ts_node_named_child(path, i);
      if (is(c, s_.string_content) && !text(c).empty()) {
        facts_.includes.push_back(Include{std::string(text(c)), false});
        return;
      }
    }
  }

  // The calls of a finished function become facts, now that all its locals
  // are known.
  void finish(Context& ctx) {
    for (RawCall& raw : ctx.calls) {
      if (ctx.locals.count(raw.name) != 0) continue;
      facts_.calls.push_back(Call{ctx.function, raw.line, std::move(raw.name)});
    }
    ctx.calls.clear();
  }

  Facts done() {
    for (Function& f : facts_.functions) f.is_static = statics_.count(f.name) != 0;
    // Sorted, so that equal files give equal facts.
    auto sorted = [](const std::unordered_set<std::string>& set) {
      std::vector<std::string> v(set.begin(), set.end());
      std::sort(v.begin(), v.end());
      return v;
    };
    facts_.declared = sorted(declared_);
    facts_.hidden = sorted(hidden_);
    return std::move(facts_);
  }

  TSNode root_;
  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  Facts facts_;
  std::string file_qn_;
  std::vector<Context> contexts_;
  std::unordered_map<std::string, uint32_t> seen_;
  std::unordered_set<std::string> statics_, declared_, hidden_;
};

}  // namespace

Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  CPass pass(root, source, rel_path, project, definitions);
  return pass.run();
}

}  // namespace vexlin::c
