/*
 * Walks a Ruby syntax tree once in pre-order and collects the items and calls that binding.cc
 * consumes, adding a Definition for each class, module and method it records. A stack of scopes
 * mirrors the tree. enter pushes a scope when a class, module, `class << self`, method or `def
 * self.x` opens, and leave pops it when the walk finishes the node at that depth. Each call is
 * recorded with its scope's owner, nesting and singleton flag. An include, extend or prepend marks
 * the enclosing class item after that item was already added.
 */
#include "core/resolve/product/ruby/facts_pass.h"

#include <string>
#include <unordered_map>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/ruby/grammar.h"

namespace vexlin::ruby {
namespace {

// Bounds const_path's recursion on deeply nested scope resolutions; a deeper path is treated as no
// constant.
constexpr int kMaxNesting = 64;

class RubyPass {
 public:
  // Definitions are appended to the caller's vector, and qualified names start with
  // project::rel_path::. The top scope is never popped, because leave keeps the first scope.
  RubyPass(TSNode root, std::string_view source, std::string_view rel_path,
           std::string_view project, std::vector<Definition>& definitions)
      : root_(root), source_(source), s_(symbols()), definitions_(definitions) {
    file_qn_.append(project).append("::").append(rel_path).append("::");
    scopes_.push_back(Scope{ScopeKind::kTop, UINT32_MAX, {}, {}, false, kNone, kNone});
  }

  // An iterative pre-order walk with a cursor. Children are entered only when enter returns true,
  // so a skipped subtree is never walked. leave runs as each node is finished, so a scope pushed
  // at that node's depth is popped there.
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
        // Being back at depth 0 means the root is finished.
        if (depth == 0 || !cursor.parent()) return std::move(facts_);
        --depth;
      }
    }
  }

 private:
  enum class ScopeKind : uint8_t { kTop, kClass, kMethod };
  struct Scope {
    ScopeKind kind;
    uint32_t depth;
    std::string owner;  // the full name of the class or module `self` is in
    std::vector<std::string> nesting;
    bool singleton;       // class << self, or a singleton method
    uint32_t item;        // method: its item; class: its item
    uint32_t class_item;  // the class or module item around (for mixes)
  };

  // Text that is not valid UTF-8 reads as empty, which callers treat as no name.
  std::string_view text(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    std::string_view t = node_text(node, source_);
    return is_valid_utf8(t) ? t : std::string_view();
  }
  TSNode field(TSNode node, TSFieldId id) const { return ts_node_child_by_field_id(node, id); }
  bool is(TSNode node, TSSymbol symbol) const {
    return !ts_node_is_null(node) && ts_node_symbol(node) == symbol;
  }
  uint32_t line_of(TSNode node) const { return ts_node_start_point(node).row + 1; }
  const Scope& scope() const { return scopes_.back(); }

  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym == s_.class_ || sym == s_.module_) return enter_class(node, depth);
    if (sym == s_.singleton_class) {
      // Only `class << self` opens the class's own singleton; what another
      // object's holds is none of the class's.
      if (!is(field(node, s_.value), s_.self_) || class_scope().kind == ScopeKind::kTop) {
        return false;
      }
      // Copies the surrounding class scope, so owner, nesting and class_item stay the class's;
      // only singleton and depth change.
      Scope inner = class_scope();
      inner.kind = ScopeKind::kClass;
      inner.depth = depth;
      inner.singleton = true;
      scopes_.push_back(std::move(inner));
      return true;
    }
    if (sym == s_.method_) return enter_method(node, depth, false);
    if (sym == s_.singleton_method) {
      // `def obj.x` on anything but self, or `def self.x` outside any class, is skipped together
      // with its body.
      if (!is(field(node, s_.object), s_.self_) || class_scope().kind == ScopeKind::kTop) {
        return false;
      }
      return enter_method(node, depth, true);
    }
    // Every other node, calls included, is read on with its children, so nested calls are found
    // too.
    if (sym == s_.call) record_call(node);
    return true;
  }

  // Only a scope pushed at this depth is popped; nodes that pushed nothing pop nothing.
  void leave(uint32_t depth) {
    if (scopes_.size() > 1 && scopes_.back().depth == depth) scopes_.pop_back();
  }

  // The innermost class-level scope (a method's own scope skipped).
  const Scope& class_scope() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind != ScopeKind::kMethod) return *it;
    }
    return scopes_.front();
  }

  std::string unique(std::string qn, TSNode node) {
    if (++seen_[qn] > 1) qn.append("@").append(std::to_string(line_of(node)));
    return qn;
  }

  // Appends the Definition and the item together. The returned index is the item's position, which
  // scopes and calls use as item, caller and class_item.
  uint32_t add(TSNode node, std::string_view name, const std::string& qn, NodeLabel label,
               Item item) {
    definitions_.push_back(
        Definition{std::string(name), qn, line_of(node), ts_node_end_point(node).row + 1, label});
    item.qualified_name = qn;
    facts_.items.push_back(std::move(item));
    return static_cast<uint32_t>(facts_.items.size() - 1);
  }

  // A constant path as written ("A::B"; "::A" from the top); false for a
  // path through anything but constants.
  bool const_path(TSNode node, std::string& out, int nesting) const {
    // Gives up past kMaxNesting rather than recurse further.
    if (nesting > kMaxNesting) return false;
    if (is(node, s_.constant)) {
      out.append(text(node));
      // Empty text (invalid UTF-8) fails the whole path.
      return !out.empty();
    }
    if (!is(node, s_.scope_resolution)) return false;
    const TSNode scope = field(node, s_.scope);
    // A scope_resolution with no scope is the leading `::A` form.
    if (ts_node_is_null(scope)) {
      out.append("::");
    } else {
      if (!const_path(scope, out, nesting + 1)) return false;
      out.append("::");
    }
    const TSNode name = field(node, s_.name);
    if (!is(name, s_.constant)) return false;
    out.append(text(name));
    return true;
  }

  bool enter_class(TSNode node, uint32_t depth) {
    std::string path;
    if (!const_path(field(node, s_.name), path, 0)) return true;  // read on as the scope around
    const Scope& around = class_scope();
    std::string full;
    // A path from the top ignores the class around it; otherwise the path is joined to the
    // enclosing owner. So `class B` inside module A is A::B, and `class A::B` at the top stays
    // A::B.
    if (path.starts_with("::")) {
      full = path.substr(2);
    } else {
      full = around.owner.empty() ? path : around.owner + "::" + path;
    }
    const bool is_class = ts_node_symbol(node) == s_.class_;
    Item item;
    item.kind = is_class ? ItemKind::kClass : ItemKind::kModule;
    item.name = full;
    // The superclass is looked up from the nesting around the class, not from inside the class.
    item.nesting = around.nesting;
    if (is_class) {
      const TSNode sup = field(node, s_.superclass_f);
      if (is(sup, s_.superclass_) && ts_node_named_child_count(sup) > 0) {
        std::string written;
        // A superclass that is not a constant path, such as Struct.new(...), leaves superclass
        // empty.
        if (const_path(ts_node_named_child(sup, 0), written, 0)) item.superclass = written;
      }
    }
    const size_t sep = full.rfind("::");
    // The Definition's name is the last segment; its qualified name uses the full constant name.
    const std::string name = sep == std::string::npos ? full : full.substr(sep + 2);
    const uint32_t index =
        add(node, name, unique(file_qn_ + full, node), NodeLabel::kClass, std::move(item));
    // The new nesting puts the class first, then the enclosing nesting: module A; class B gives
    // [A::B, A].
    std::vector<std::string> nesting{full};
    nesting.insert(nesting.end(), around.nesting.begin(), around.nesting.end());
    scopes_.push_back(
        Scope{ScopeKind::kClass, depth, full, std::move(nesting), false, index, index});
    return true;
  }

  bool enter_method(TSNode node, uint32_t depth, bool singleton_def) {
    const std::string_view name = text(field(node, s_.name));
    // A method without a readable name records nothing, and its body is skipped.
    if (name.empty()) return false;
    const Scope& around = class_scope();
    Item item;
    std::string qn = file_qn_;
    NodeLabel label = NodeLabel::kMethod;
    // A plain def inside `class << self` is also a singleton method.
    const bool singleton = singleton_def || around.singleton;
    // At the top, the def is a function qualified by its name alone. Inside a class the name takes
    // the Owner#m or Owner.m shape that binding.cc keys methods by.
    if (around.kind == ScopeKind::kTop) {
      item.kind = ItemKind::kFunction;
      label = NodeLabel::kFunction;
      qn.append(name);
    } else {
      item.kind = singleton ? ItemKind::kSingletonMethod : ItemKind::kInstanceMethod;
      item.owner = around.owner;
      qn.append(around.owner).append(singleton ? "." : "#").append(name);
    }
    item.name = std::string(name);
    const uint32_t index = add(node, name, unique(std::move(qn), node), label, std::move(item));
    // The method scope keeps the class's owner and nesting, so calls inside it resolve constants
    // and self as the class does; its item becomes their caller.
    Scope inner{ScopeKind::kMethod, depth, around.owner,     around.nesting,
                singleton,          index, around.class_item};
    scopes_.push_back(std::move(inner));
    return true;
  }

  void record_call(TSNode node) {
    const TSNode method = field(node, s_.method_f);
    // Only calls whose method is a plain identifier or constant are kept.
    if (!is(method, s_.identifier) && !is(method, s_.constant)) return;
    const std::string_view name = text(method);
    if (name.empty()) return;
    const TSNode receiver = field(node, s_.receiver);
    Call call;
    if (ts_node_is_null(receiver)) {
      if (name == "include" || name == "extend" || name == "prepend") {
        // Methods may then come from a module first: bare calls in this
        // class look no further than the class itself.
        if (scope().kind == ScopeKind::kClass && scope().class_item != kNone) {
          facts_.items[scope().class_item].mixes = true;
        }
        return;
      }
    } else if (is(receiver, s_.self_)) {
      call.receiver = "self";
    } else if (!const_path(receiver, call.receiver, 0)) {
      return;
    }
    const Scope& here = scope();
    // Calls in a class body or at the top have no caller.
    call.caller = here.kind == ScopeKind::kMethod ? here.item : kNone;
    call.line = line_of(method);
    call.name = std::string(name);
    // In a class body `self` is the class itself.
    call.singleton = here.kind == ScopeKind::kClass || here.singleton;
    call.self_class = here.owner;
    call.nesting = here.nesting;
    facts_.calls.push_back(std::move(call));
  }

  TSNode root_;
  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  std::string file_qn_;
  Facts facts_;
  std::vector<Scope> scopes_;
  std::unordered_map<std::string, uint32_t> seen_;
};

}  // namespace

Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  return RubyPass(root, source, rel_path, project, definitions).run();
}

}  // namespace vexlin::ruby
