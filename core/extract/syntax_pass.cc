#include "core/extract/syntax_pass.h"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/text.h"
#include "core/extract/route_patterns.h"
#include "core/extract/ts_handles.h"

namespace vexlin {
namespace {

bool kind_is(TSNode node, const char* kind) { return std::strcmp(ts_node_type(node), kind) == 0; }

class SyntaxPass {
 public:
  SyntaxPass(TSNode root, std::string_view source, const LanguageSpec& spec,
             std::string_view rel_path, std::string_view project)
      : root_(root), source_(source), spec_(spec), aux_cursor_(root) {
    scope_qn_.reserve(project.size() + rel_path.size() + 64);
    scope_qn_.append(project).append("::").append(rel_path).append("::");
  }

  FileExtraction run() {
    TreeCursor cursor(root_);
    uint32_t depth = 0;
    for (;;) {
      TSNode node = cursor.node();
      uint8_t flags = spec_.flags_of(ts_node_symbol(node));
      if (enter(node, flags, depth) && cursor.first_child()) {
        ancestor_flags_.push_back(flags);
        ++depth;
        continue;
      }
      // Leave this node, then every ancestor that has no further sibling.
      for (;;) {
        leave(depth);
        if (depth > 0 && cursor.next_sibling()) break;
        if (depth == 0 || !cursor.parent()) return std::move(out_);
        --depth;
        ancestor_flags_.pop_back();
      }
    }
  }

 private:
  struct Scope {
    std::string_view name;
    uint32_t depth;     // cursor depth of the definition node
    size_t parent_len;  // scope_qn_ length before the push
  };

  std::string_view text_of(TSNode node) const { return node_text(node, source_); }

  // The definition's name: its "name" child, else its "property" child. A
  // name that is not valid UTF-8 counts as none.
  std::optional<std::string_view> name_of(TSNode node) const {
    TSNode child{};
    bool found = false;
    if (spec_.field_name != 0) {
      child = ts_node_child_by_field_id(node, spec_.field_name);
      found = !ts_node_is_null(child);
    }
    if (!found && spec_.field_property != 0) {
      child = ts_node_child_by_field_id(node, spec_.field_property);
      found = !ts_node_is_null(child);
    }
    if (!found) return std::nullopt;
    std::string_view text = text_of(child);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  }

  std::string qualified_name_for(std::string_view name) const {
    std::string qn;
    qn.reserve(scope_qn_.size() + 1 + name.size());
    qn.append(scope_qn_);
    if (!scopes_.empty()) qn.push_back('.');
    qn.append(name);
    return qn;
  }

  void push_scope(std::string_view name, uint32_t depth) {
    scopes_.push_back(Scope{name, depth, scope_qn_.size()});
    if (scopes_.size() > 1) scope_qn_.push_back('.');
    scope_qn_.append(name);
  }

  void leave(uint32_t depth) {
    if (!scopes_.empty() && scopes_.back().depth == depth) {
      scope_qn_.resize(scopes_.back().parent_len);
      scopes_.pop_back();
    }
  }

  void add_route(const RouteMatch& match, const std::string& handler_qn) {
    out_.routes.push_back(RouteRecord{handler_qn, std::string(), match.path, match.method});
  }

  // Visits node; answers whether its children are to be visited.
  bool enter(TSNode node, uint8_t flags, uint32_t depth) {
    if (flags & kDecoratorKind) {
      std::string_view text = text_of(node);
      if (!is_valid_utf8(text)) return false;
      // A decorator inside a function node is read from the function itself.
      if (!ancestor_flags_.empty() && (ancestor_flags_.back() & kFunctionKind)) return false;
      pending_decorators_.push_back(text);
      return false;
    }
    if (flags & kFunctionKind) {
      if (std::optional<std::string_view> name = name_of(node)) {
        enter_function(node, *name, depth);
        return true;
      }
    } else if (flags & kClassKind) {
      if (std::optional<std::string_view> name = name_of(node)) {
        enter_class(node, *name, depth);
        return true;
      }
    }
    if (flags & kCallKind) record_call(node);
    if (flags & kImportKind) record_import(node);
    if (flags & kFromImportKind) record_from_import(node);
    return true;
  }

  void enter_function(TSNode node, std::string_view name, uint32_t depth) {
    // The Method rule looks only at the innermost scope's name and at the
    // class-like definitions recorded so far in this file.
    NodeLabel label = NodeLabel::kFunction;
    if (!scopes_.empty() && class_like_names_.count(scopes_.back().name) > 0) {
      label = NodeLabel::kMethod;
    }
    std::string qn = qualified_name_for(name);

    std::vector<std::string_view> pending;
    pending.swap(pending_decorators_);
    for (std::string_view text : pending) {
      for (const RouteMatch& m : match_decorator_routes(text)) add_route(m, qn);
      if (std::optional<RouteMatch> m = match_controller_decorator(text)) add_route(*m, qn);
    }
    aux_cursor_.reset(node);
    if (aux_cursor_.first_child()) {
      do {
        TSNode child = aux_cursor_.node();
        if (!kind_is(child, "decorator")) continue;
        std::string_view text = text_of(child);
        if (!is_valid_utf8(text)) continue;
        if (std::optional<RouteMatch> m = match_controller_decorator(text)) add_route(*m, qn);
        for (const RouteMatch& m : match_decorator_routes(text)) add_route(m, qn);
      } while (aux_cursor_.next_sibling());
    }
    add_definition(node, name, std::move(qn), label);
    push_scope(name, depth);
  }

  void enter_class(TSNode node, std::string_view name, uint32_t depth) {
    NodeLabel label = NodeLabel::kClass;
    if (kind_is(node, "enum_declaration")) {
      label = NodeLabel::kEnum;
    } else if (kind_is(node, "interface_declaration")) {
      label = NodeLabel::kInterface;
    }
    pending_decorators_.clear();  // class decorators declare no routes
    class_like_names_.insert(name);
    add_definition(node, name, qualified_name_for(name), label);
    push_scope(name, depth);
  }

  void add_definition(TSNode node, std::string_view name, std::string qn, NodeLabel label) {
    out_.definitions.push_back(Definition{std::string(name), std::move(qn),
                                          ts_node_start_point(node).row + 1,
                                          ts_node_end_point(node).row + 1, label});
  }

  void record_call(TSNode node) {
    TSNode callee{};
    if (spec_.field_function != 0) callee = ts_node_child_by_field_id(node, spec_.field_function);
    if (ts_node_is_null(callee)) callee = ts_node_child(node, 0);
    if (ts_node_is_null(callee)) return;
    std::string_view text = text_of(callee);
    if (!is_valid_utf8(text)) return;
    size_t dot = text.rfind('.');
    std::string_view short_name = dot == std::string_view::npos ? text : text.substr(dot + 1);
    if (dot != std::string_view::npos && is_route_method(short_name)) {
      if (std::optional<CallRoute> route = match_call_route(node, source_)) {
        out_.routes.push_back(RouteRecord{std::string(), std::move(route->handler_name),
                                          std::move(route->path), to_upper_unicode(short_name)});
      }
    }
    std::optional<std::string> caller;
    if (!scopes_.empty()) caller = scope_qn_;
    // The line the called name ends on ("a\n  .b()" is a call on the second).
    out_.calls.push_back(
        CallSite{std::string(short_name), std::move(caller), ts_node_end_point(callee).row + 1});
  }

  void record_import(TSNode node) {
    std::string_view text = text_of(node);
    out_.imports.push_back(
        ImportRecord{is_valid_utf8(text) ? std::string(text) : std::string(), {}});
  }

  void record_from_import(TSNode node) {
    std::string_view module;
    if (spec_.field_module_name != 0) {
      TSNode child = ts_node_child_by_field_id(node, spec_.field_module_name);
      if (!ts_node_is_null(child)) {
        std::string_view text = text_of(child);
        if (is_valid_utf8(text)) module = text;
      }
    }
    ImportRecord record{std::string(module), {}};
    aux_cursor_.reset(node);
    if (aux_cursor_.first_child()) {
      do {
        TSNode child = aux_cursor_.node();
        if (!kind_is(child, "identifier") && !kind_is(child, "aliased_import") &&
            !kind_is(child, "dotted_name")) {
          continue;
        }
        std::string_view text = text_of(child);
        // Equal to the module text: the module name's own child.
        if (!is_valid_utf8(text) || text == module) continue;
        record.names.emplace_back(text);
      } while (aux_cursor_.next_sibling());
    }
    out_.imports.push_back(std::move(record));
  }

  TSNode root_;
  std::string_view source_;
  const LanguageSpec& spec_;
  FileExtraction out_;
  // "{project}::{rel_path}::" followed by the scope names joined by ".": the
  // caller of a call made at the current position.
  std::string scope_qn_;
  std::vector<Scope> scopes_;
  // Kind flags of the nodes on the path from the root to the current node.
  std::vector<uint8_t> ancestor_flags_;
  std::vector<std::string_view> pending_decorators_;
  // Names of the Class, Interface and Enum definitions recorded so far; the
  // views point into source_, which outlives the pass.
  std::unordered_set<std::string_view> class_like_names_;
  // For looking at a node's direct children without moving the main cursor.
  TreeCursor aux_cursor_;
};

}  // namespace

FileExtraction run_syntax_pass(TSNode root, std::string_view source, const LanguageSpec& spec,
                               std::string_view rel_path, std::string_view project) {
  SyntaxPass pass(root, source, spec, rel_path, project);
  return pass.run();
}

}  // namespace vexlin
