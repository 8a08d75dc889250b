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
           std::vector<Definition>& definitions)
      : source_(source), s_(symbols()), definitions_(definitions) {
    file_qn_.append(project).append("::").append(rel_path).append("::");
  }

  void run(TSNode root) {
    TreeCursor cursor(root);
    uint32_t depth = 0;
    for (;;) {
      if (enter(cursor.node(), depth) && cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        if (!scopes_.empty() && scopes_.back().depth == depth) scopes_.pop_back();
        if (depth > 0 && cursor.next_sibling()) break;
        if (depth == 0 || !cursor.parent()) return;
        --depth;
      }
    }
  }

 private:
  struct Scope {
    std::string qualified_name;
    uint32_t depth;
  };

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

  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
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
      if (is(parent, s_.object_creation_expression)) {
        const std::string around = scope_qn();
        const uint32_t n = ++anonymous_[around];
        std::string name("$");
        name.append(std::to_string(n));
        add(parent, std::move(name), NodeLabel::kClass, depth, false, TSNode{});
      } else if (is(parent, s_.enum_constant)) {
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
    seen_.insert({qn, 1});
    definitions_.push_back(Definition{std::move(name), qn, ts_node_start_point(span).row + 1,
                                      ts_node_end_point(span).row + 1, label});
    scopes_.push_back(Scope{std::move(qn), depth});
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
  std::string file_qn_;
  std::vector<Scope> scopes_;
  std::unordered_map<std::string, uint32_t> seen_;
  std::unordered_map<std::string, uint32_t> anonymous_;  // per scope: anonymous classes so far
};

}  // namespace

void read_definitions(TSNode root, std::string_view source, std::string_view rel_path,
                      std::string_view project, std::vector<Definition>& definitions) {
  JavaPass pass(source, rel_path, project, definitions);
  pass.run(root);
}

}  // namespace vexlin::java
