/*
 * Walks a Rust syntax tree once, in pre-order with a cursor, and produces both the graph
 * definitions and the binding facts. Each node that opens a naming scope (module, function, impl,
 * trait) pushes a Scope tagged with its tree depth, and each function body also pushes a Context;
 * leave pops both when the walk climbs back to that depth. Definitions and items are appended as
 * they are met. Calls are only gathered during the walk and are turned into Call facts in finish,
 * when their function closes, so a local bound anywhere in the body already counts.
 */
#include "core/resolve/product/rust/facts_pass.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"
#include "core/resolve/product/rust/grammar.h"

namespace vexlin::rust {
namespace {

// Deep enough for any pattern or type a person writes; a deeper one is
// read no further (no stack growth on hostile input).
constexpr int kMaxNesting = 64;

// Joins segments with "::": {"a","b"} gives "a::b", and no segments give "".
std::string joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) {
    if (!out.empty()) out.append("::");
    out.append(s);
  }
  return out;
}

// One instance reads one file; it keeps views of source and a reference to definitions, so both
// must outlive it.
class RustPass {
 public:
  RustPass(TSNode root, std::string_view source, std::string_view rel_path,
           std::string_view project, std::vector<Definition>& definitions)
      : root_(root), source_(source), s_(symbols()), definitions_(definitions) {
    std::string file_qn(project);
    file_qn.append("::").append(rel_path).append("::");
    facts_.modules.emplace_back();
    // The file scope has depth UINT32_MAX, which no walk depth reaches, so leave never pops it;
    // its prefix is "{project}::{rel_path}::" and its module is index 0, the entry pushed just
    // above.
    scopes_.push_back(Scope{ScopeKind::kModule, UINT32_MAX, std::move(file_qn), 0, {}, kNone, {}});
    // The file's own context gathers calls made outside every function; their Call gets caller
    // kNone.
    contexts_.push_back(Context{kNone, UINT32_MAX, {}, {}, {}, {}});
  }

  // A node at depth d pushes scopes tagged d; its children are at d + 1. After the last child, the
  // walk climbs to the parent, lowers depth and calls leave(d) on the next turn, which pops what
  // the node pushed.
  Facts run() {
    TreeCursor cursor(root_);
    uint32_t depth = 0;
    for (;;) {
      // A false answer from enter skips the node's whole subtree, but leave still runs for the
      // node itself.
      if (enter(cursor.node(), depth) && cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        leave(depth);
        if (depth > 0 && cursor.next_sibling()) break;
        if (depth == 0 || !cursor.parent()) {
          // The file context is finished last, after every function context has been finished and
          // popped.
          finish(contexts_.front());
          return std::move(facts_);
        }
        --depth;
      }
    }
  }

 private:
  enum class ScopeKind : uint8_t { kModule, kFunction, kImpl, kTrait };
  // Pushed by a module, function, impl or trait node; what is declared inside takes prefix and
  // module from the innermost scope.
  struct Scope {
    ScopeKind kind;
    uint32_t depth;
    std::string prefix;  // qualified-name prefix of what is declared inside, "::" included
    uint32_t module;
    std::string self_type;  // impl and trait: the type `Self` means ("": unknown)
    uint32_t fn_item;       // function: its item
    std::vector<std::string> type_params;
  };
  struct Local {
    std::string type;  // the type text every binding agrees on, else empty
  };
  // A call as seen during the walk, kept until finish knows the function's locals.
  struct RawCall {
    uint32_t line;
    uint32_t module;
    std::vector<std::string> path;
    std::string method;
    std::string receiver;  // method call: "self" or a local's name
  };
  // A function (or the file itself): where calls are made from, and the
  // locals they may refer to.
  struct Context {
    // The function's item index, kNone for the file context.
    uint32_t item;
    uint32_t depth;
    std::string self_type;
    std::unordered_set<std::string> type_params;
    std::unordered_map<std::string, Local> locals;
    std::vector<RawCall> calls;
  };

  // The node's text; none for a missing node or text that is not UTF-8.
  std::string_view text(TSNode node) const {
    if (ts_node_is_null(node)) return {};
    std::string_view t = node_text(node, source_);
    // An empty answer makes every name check below skip the node.
    return is_valid_utf8(t) ? t : std::string_view();
  }
  TSNode field(TSNode node, TSFieldId id) const { return ts_node_child_by_field_id(node, id); }
  bool is(TSNode node, TSSymbol symbol) const {
    return !ts_node_is_null(node) && ts_node_symbol(node) == symbol;
  }
  // Tree-sitter rows start at 0; lines here start at 1.
  uint32_t line_of(TSNode node) const { return ts_node_start_point(node).row + 1; }

  const Scope& scope() const { return scopes_.back(); }
  // The innermost function scope, even when a module, impl or trait sits between it and the
  // current scope.
  uint32_t current_fn() const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->kind == ScopeKind::kFunction) return it->fn_item;
    }
    return kNone;
  }

  // Visits node; answers whether its children are to be visited.
  bool enter(TSNode node, uint32_t depth) {
    const TSSymbol sym = ts_node_symbol(node);
    if (sym == s_.function_item || sym == s_.function_signature_item)
      return enter_function(node, depth);
    if (sym == s_.impl_item) return enter_impl(node, depth);
    if (sym == s_.trait_item) return enter_trait(node, depth);
    if (sym == s_.mod_item) return enter_module(node, depth);
    if (sym == s_.struct_item || sym == s_.union_item) {
      // Struct, union and enum bodies are still visited.
      add_type(node, NodeLabel::kStruct, ItemKind::kType);
    } else if (sym == s_.enum_item) {
      add_type(node, NodeLabel::kEnum, ItemKind::kType);
    } else if (sym == s_.type_item) {
      // An associated type in an impl or trait is no definition.
      if (scope().kind == ScopeKind::kModule || scope().kind == ScopeKind::kFunction) {
        add_type(node, NodeLabel::kClass, ItemKind::kType);
      }
    } else if (sym == s_.use_declaration) {
      // The whole use tree is read here, so the walk does not enter it.
      read_use(field(node, s_.argument), {}, 0);
      return false;
    } else if (sym == s_.attribute_item) {
      // Calls written inside attributes are not recorded.
      return false;
    } else if (sym == s_.call_expression) {
      // Children are still visited, so calls in the arguments are recorded too.
      record_call(node);
    } else if (contexts_.size() > 1) {
      // Local bindings are looked at only inside a function context.
      declare_locals(node, sym);
    }
    return true;
  }

  void leave(uint32_t depth) {
    if (scopes_.size() > 1 && scopes_.back().depth == depth) scopes_.pop_back();
    if (contexts_.size() > 1 && contexts_.back().depth == depth) {
      finish(contexts_.back());
      contexts_.pop_back();
    }
  }

  // The second and later definitions of one qualified name in the file
  // take the line they start on.
  std::string unique(std::string qn, TSNode node) {
    if (++seen_[qn] > 1) qn.append("@").append(std::to_string(line_of(node)));
    return qn;
  }

  // Returns the new item's index. in_fn is taken before a function pushes its own scope, so a
  // function nested in f records f.
  uint32_t add(TSNode node, std::string_view name, const std::string& qn, NodeLabel label,
               ItemKind kind, std::string owner, std::string result) {
    definitions_.push_back(
        Definition{std::string(name), qn, line_of(node), ts_node_end_point(node).row + 1, label});
    facts_.items.push_back(Item{kind, scope().module, current_fn(), std::string(name),
                                std::move(owner), std::move(result), qn});
    return static_cast<uint32_t>(facts_.items.size() - 1);
  }

  void add_type(TSNode node, NodeLabel label, ItemKind kind) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return;
    add(node, name, unique(scope().prefix + std::string(name), node), label, kind, {}, {});
  }

  // Only children of kind type_parameter count; a nameless one adds an empty string.
  std::vector<std::string> type_params_of(TSNode node) const {
    std::vector<std::string> out;
    const TSNode list = field(node, s_.type_parameters_f);
    if (ts_node_is_null(list)) return out;
    for (uint32_t i = 0; i < ts_node_named_child_count(list); ++i) {
      TSNode p = ts_node_named_child(list, i);
      if (is(p, s_.type_parameter)) out.emplace_back(text(field(p, s_.name)));
    }
    return out;
  }

  bool enter_function(TSNode node, uint32_t depth) {
    const std::string_view name = text(field(node, s_.name));
    const ScopeKind around = scope().kind;
    const bool signature = ts_node_symbol(node) == s_.function_signature_item;
    // A function without a body is a definition only as a trait's item
    // (extern blocks declare what is defined elsewhere).
    if (name.empty() || (signature && around != ScopeKind::kTrait)) return false;
    NodeLabel label = NodeLabel::kFunction;
    ItemKind kind = ItemKind::kFunction;
    std::string owner;
    std::string self_type;
    std::vector<std::string> params = type_params_of(node);
    if (around == ScopeKind::kImpl || around == ScopeKind::kTrait) {
      label = NodeLabel::kMethod;
      kind = around == ScopeKind::kImpl ? ItemKind::kMethod : ItemKind::kTraitMethod;
      // In a trait the scope's self_type is the trait name, so a trait method's owner, and its
      // `Self`, is that name.
      owner = self_type = scope().self_type;
      // The impl's or trait's own type parameters count as the function's too, so `T` from
      // `impl<T>` is no type inside it.
      params.insert(params.end(), scope().type_params.begin(), scope().type_params.end());
    }
    std::string qn = unique(scope().prefix + std::string(name), node);
    const uint32_t item = add(node, name, qn, label, kind, std::move(owner), {});
    // The return type is read after add, with the parameters just gathered.
    facts_.items[item].result = type_text(field(node, s_.return_type), self_type, params);
    // A trait method without a body gets an item but no scope or context.
    if (signature) return false;
    // Items declared in the body are qualified below the function's (possibly "@line") name.
    scopes_.push_back(Scope{ScopeKind::kFunction, depth, qn + "::", scope().module, {}, item, {}});
    Context c{item, depth, self_type, {params.begin(), params.end()}, {}, {}};
    contexts_.push_back(std::move(c));
    return true;
  }

  bool enter_impl(TSNode node, uint32_t depth) {
    const TSNode type = field(node, s_.type_f);
    // For `impl<T> Tr for T` the name is "T" while owner is empty, since T is a parameter; the
    // methods then have no known `Self`.
    const std::string name = impl_name(type, 0);
    if (name.empty()) return false;
    std::vector<std::string> params = type_params_of(node);
    std::string owner = type_text(type, {}, params);
    scopes_.push_back(Scope{ScopeKind::kImpl, depth, scope().prefix + name + "::", scope().module,
                            std::move(owner), kNone, std::move(params)});
    return true;
  }

  bool enter_trait(TSNode node, uint32_t depth) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return false;
    std::string qn = unique(scope().prefix + std::string(name), node);
    add(node, name, qn, NodeLabel::kInterface, ItemKind::kTrait, {}, {});
    // The trait name, not a full path, stands for `Self` in its default methods.
    scopes_.push_back(Scope{ScopeKind::kTrait, depth, qn + "::", scope().module, std::string(name),
                            kNone, type_params_of(node)});
    return true;
  }

  bool enter_module(TSNode node, uint32_t depth) {
    const std::string_view name = text(field(node, s_.name));
    if (name.empty()) return false;
    const TSNode body = field(node, s_.body);
    // A `mod x;` is recorded as declared and has no scope; its items are in another file.
    facts_.modules.push_back(Module{scope().module, std::string(name), ts_node_is_null(body)});
    if (ts_node_is_null(body)) return false;
    const uint32_t module = static_cast<uint32_t>(facts_.modules.size() - 1);
    scopes_.push_back(Scope{ScopeKind::kModule,
                            depth,
                            scope().prefix + std::string(name) + "::",
                            module,
                            {},
                            kNone,
                            {}});
    return true;
  }

  // The name an impl's methods are qualified with: the last segment of the
  // type's path, or the type's text (whitespace runs one space).
  std::string impl_name(TSNode type, int nesting) const {
    if (ts_node_is_null(type) || nesting > kMaxNesting) return {};
    if (is(type, s_.reference_type) || is(type, s_.pointer_type)) {
      return impl_name(field(type, s_.type_f), nesting + 1);
    }
    if (is(type, s_.generic_type)) return impl_name(field(type, s_.type_f), nesting + 1);
    if (is(type, s_.type_identifier)) return std::string(text(type));
    if (is(type, s_.scoped_type_identifier)) return std::string(text(field(type, s_.name)));
    std::string out;
    bool space = false;
    for (char c : text(type)) {
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        space = !out.empty();
        continue;
      }
      if (space) out.push_back(' ');
      space = false;
      out.push_back(c);
    }
    return out;
  }

  // The segments of a path in an expression, a `use` or a type; none for
  // anything else.
  bool path_segments(TSNode node, std::vector<std::string>& out, int nesting) const {
    if (ts_node_is_null(node) || nesting > kMaxNesting) return false;
    if (is(node, s_.identifier) || is(node, s_.type_identifier) || is(node, s_.self_) ||
        is(node, s_.crate_) || is(node, s_.super_)) {
      const std::string_view t = text(node);
      if (t.empty()) return false;
      out.emplace_back(t);
      return true;
    }
    if (is(node, s_.scoped_identifier) || is(node, s_.scoped_type_identifier)) {
      const TSNode path = field(node, s_.path);
      if (ts_node_is_null(path)) {
        // `::a::b` starts at the root of all crates; `<T as Tr>::m` and the
        // like have a path of another kind and are read no further.
        if (ts_node_named_child_count(node) != 1) return false;
        // For `::std::mem::swap` the innermost part is `::std`, with no path and one named child,
        // giving {"::","std","mem","swap"}.
        out.emplace_back("::");
      } else if (!path_segments(path, out, nesting + 1)) {
        return false;
      }
      const std::string_view name = text(field(node, s_.name));
      if (name.empty()) return false;
      out.emplace_back(name);
      return true;
    }
    // Generic arguments are dropped: `Vec<u8>` gives {"Vec"}.
    if (is(node, s_.generic_type)) return path_segments(field(node, s_.type_f), out, nesting + 1);
    return false;
  }

  // A type as a path text (see facts.h); `Self` becomes self_type, and a
  // type parameter of the function or impl is no type.
  std::string type_text(TSNode node, std::string_view self_type,
                        const std::vector<std::string>& params) const {
    // The guard caps how many reference, pointer, dyn or impl layers are peeled: `&dyn Tr` gives
    // "Tr".
    for (int guard = 0; guard < kMaxNesting && !ts_node_is_null(node); ++guard) {
      if (is(node, s_.reference_type) || is(node, s_.pointer_type)) {
        node = field(node, s_.type_f);
      } else if (is(node, s_.dynamic_type) || is(node, s_.abstract_type)) {
        node = field(node, s_.trait_f);
      } else {
        break;
      }
    }
    std::vector<std::string> segments;
    // Any other kind, such as a tuple or slice, has no type text.
    if (!is(node, s_.type_identifier) && !is(node, s_.scoped_type_identifier) &&
        !is(node, s_.generic_type)) {
      return {};
    }
    if (!path_segments(node, segments, 0)) return {};
    for (const std::string& p : params) {
      // Only the first segment is compared, so `T::Out` with T a parameter also gives no type.
      if (segments.front() == p) return {};
    }
    // With self_type "a::B", `Self::Out` gives "a::B::Out".
    if (segments.front() == "Self") {
      if (self_type.empty()) return {};
      std::string out(self_type);
      for (size_t i = 1; i < segments.size(); ++i) out.append("::").append(segments[i]);
      return out;
    }
    return joined(segments);
  }

  // One `use` tree, below the path prefix it sits in.
  void read_use(TSNode node, std::vector<std::string> prefix, int nesting) {
    if (ts_node_is_null(node) || nesting > kMaxNesting) return;
    const uint32_t module = scope().module;
    const uint32_t fn = current_fn();
    if (is(node, s_.use_as_clause)) {
      if (!path_segments(field(node, s_.path), prefix, 0)) return;
      const std::string_view alias = text(field(node, s_.alias));
      // `as _` brings a trait's methods in, no name.
      if (alias.empty() || alias == "_") return;
      facts_.uses.push_back(Use{module, fn, std::move(prefix), std::string(alias), false});
      return;
    }
    if (is(node, s_.scoped_use_list)) {
      const TSNode path = field(node, s_.path);
      // A list without a path, as in `use {a, b}`, keeps the prefix it has.
      if (!ts_node_is_null(path) && !path_segments(path, prefix, 0)) return;
      read_use(field(node, s_.list), std::move(prefix), nesting + 1);
      return;
    }
    if (is(node, s_.use_list)) {
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        read_use(ts_node_named_child(node, i), prefix, nesting + 1);
      }
      return;
    }
    if (is(node, s_.use_wildcard)) {
      // `use a::*`: the path is the wildcard's first named child (none for
      // a bare `*` inside a list).
      if (ts_node_named_child_count(node) > 0 &&
          !path_segments(ts_node_named_child(node, 0), prefix, 0)) {
        return;
      }
      // A glob with no path at all brings nothing.
      if (prefix.empty()) return;
      facts_.uses.push_back(Use{module, fn, std::move(prefix), {}, true});
      return;
    }
    if (!path_segments(node, prefix, 0)) return;
    // `a::{self}` names a itself.
    if (prefix.size() > 1 && prefix.back() == "self") prefix.pop_back();
    std::string alias = prefix.back();
    // A path that ends in a keyword or the root, such as `crate::{self}`, names nothing.
    if (alias == "self" || alias == "crate" || alias == "super" || alias == "::") return;
    facts_.uses.push_back(Use{module, fn, std::move(prefix), std::move(alias), false});
  }

  // Binds the names of a pattern as locals of the current function, each
  // of the given type text (empty: unknown).
  void bind_pattern(TSNode node, const std::string& type, int nesting) {
    if (ts_node_is_null(node) || nesting > kMaxNesting) return;
    if (is(node, s_.identifier)) {
      declare(std::string(text(node)), type);
      return;
    }
    if (is(node, s_.scoped_identifier)) return;  // a path: names nothing
    for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
      TSNode c = ts_node_named_child(node, i);
      // The `Some` of `Some(x)` is the pattern's type, not a binding.
      if (is(node, s_.tuple_struct_pattern) && ts_node_eq(c, field(node, s_.type_f))) continue;
      // Inside a larger pattern a name's type is not the whole's.
      bind_pattern(c, is(node, s_.identifier) ? type : std::string(), nesting + 1);
    }
  }

  // Once two bindings disagree, the type stays empty: `let x: A` then `let x = A { .. }` keeps
  // "A"; `let x: A` then `let x` with no type gives "".
  void declare(std::string name, const std::string& type) {
    if (name.empty()) return;
    Context& c = contexts_.back();
    auto [it, inserted] = c.locals.try_emplace(std::move(name), Local{type});
    if (!inserted && it->second.type != type) it->second.type.clear();
  }

  // Inside a function this is its context; at file level it is the file's.
  const Context& function_context() const { return contexts_.back(); }

  std::vector<std::string> params_vector() const {
    const Context& c = function_context();
    return {c.type_params.begin(), c.type_params.end()};
  }

  // The type text of what an expression gives: a struct literal `T { .. }`,
  // or "()path" for a call of a path.
  std::string value_type(TSNode value) const {
    if (is(value, s_.struct_expression)) {
      return type_text(field(value, s_.name), function_context().self_type, params_vector());
    }
    if (!is(value, s_.call_expression)) return {};
    std::vector<std::string> path;
    TSNode fn = field(value, s_.function);
    if (is(fn, s_.generic_function)) fn = field(fn, s_.function);
    if (!path_segments(fn, path, 0) || !expand_path(path)) return {};
    return "()" + joined(path);
  }

  void declare_locals(TSNode node, TSSymbol sym) {
    if (sym == s_.let_declaration) {
      const TSNode type = field(node, s_.type_f);
      // A written type wins over what the value gives.
      std::string t = ts_node_is_null(type)
                          ? value_type(field(node, s_.value))
                          : type_text(type, function_context().self_type, params_vector());
      const TSNode pattern = field(node, s_.pattern);
      if (is(pattern, s_.identifier)) {
        declare(std::string(text(pattern)), t);
      } else {
        // In `let (a, b) = ...` both names are bound with an unknown type.
        bind_pattern(pattern, {}, 0);
      }
    } else if (sym == s_.parameter) {
      const TSNode pattern = field(node, s_.pattern);
      std::string t =
          type_text(field(node, s_.type_f), function_context().self_type, params_vector());
      if (is(pattern, s_.identifier)) {
        declare(std::string(text(pattern)), t);
      } else {
        bind_pattern(pattern, {}, 0);
      }
    } else if (sym == s_.closure_parameters) {
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        TSNode c = ts_node_named_child(node, i);
        // Typed closure parameters are `parameter` nodes; the walk visits them on its own and
        // types them in the parameter branch.
        if (!is(c, s_.parameter)) bind_pattern(c, {}, 0);
      }
    } else if (sym == s_.for_expression || sym == s_.match_arm || sym == s_.let_condition) {
      bind_pattern(field(node, s_.pattern), {}, 0);
    }
  }

  // A path as its callee: `Self` replaced by the impl's type; false when
  // the path cannot name an item (it starts with a type parameter).
  bool expand_path(std::vector<std::string>& path) const {
    const Context& c = function_context();
    if (path.empty() || c.type_params.count(path.front()) > 0) return false;
    if (path.front() == "Self") {
      if (c.self_type.empty()) return false;
      std::vector<std::string> out;
      std::string_view t = c.self_type;
      for (size_t at = 0;;) {
        const size_t sep = t.find("::", at);
        out.emplace_back(t.substr(at, sep == std::string_view::npos ? t.npos : sep - at));
        if (sep == std::string_view::npos) break;
        at = sep + 2;
      }
      out.insert(out.end(), path.begin() + 1, path.end());
      path = std::move(out);
    }
    return true;
  }

  void record_call(TSNode node) {
    TSNode fn = field(node, s_.function);
    if (is(fn, s_.generic_function)) fn = field(fn, s_.function);
    if (ts_node_is_null(fn)) return;
    RawCall call{line_of(fn), scope().module, {}, {}, {}};
    // Only `self.m(..)` and `x.m(..)` with x a plain name are kept; chains like `a.b().c()` or
    // `x.y.m()` are dropped.
    if (is(fn, s_.field_expression)) {
      const TSNode value = field(fn, s_.value);
      const TSNode name = field(fn, s_.field);
      if (!is(name, s_.field_identifier)) return;
      if (is(value, s_.self_)) {
        call.receiver = "self";
      } else if (is(value, s_.identifier)) {
        call.receiver = text(value);
      } else {
        return;
      }
      call.method = text(name);
      // The line is the method name's, so a call continued on another line gets the line of `.m`.
      call.line = line_of(name);
      if (call.receiver.empty() || call.method.empty()) return;
    } else if (!path_segments(fn, call.path, 0)) {
      return;
    }
    // Closures share the enclosing function's context, so their calls count as that function's.
    contexts_.back().calls.push_back(std::move(call));
  }

  // The calls of a function, once every local of it is known.
  void finish(Context& c) {
    for (RawCall& raw : c.calls) {
      Call call{c.item, raw.module, raw.line, {}, {}, {}};
      if (!raw.method.empty()) {
        if (raw.receiver == "self") {
          call.receiver_type = c.self_type;
        } else if (auto it = c.locals.find(raw.receiver); it != c.locals.end()) {
          call.receiver_type = it->second.type;
        }
        // A method call whose receiver type is not known is dropped, which keeps a wrong edge out.
        if (call.receiver_type.empty()) continue;
        call.method = std::move(raw.method);
      } else {
        // A local (a closure, a function value) hides any item of its name.
        if (raw.path.size() == 1 && c.locals.count(raw.path.front()) > 0) continue;
        // A path starting with a type parameter, such as `T::default()`, names no item.
        if (c.type_params.count(raw.path.front()) > 0) continue;
        if (raw.path.front() == "Self") {
          if (c.self_type.empty()) continue;
          std::vector<std::string> path;
          std::string_view t = c.self_type;
          for (size_t at = 0;;) {
            const size_t sep = t.find("::", at);
            path.emplace_back(t.substr(at, sep == std::string_view::npos ? t.npos : sep - at));
            if (sep == std::string_view::npos) break;
            at = sep + 2;
          }
          path.insert(path.end(), raw.path.begin() + 1, raw.path.end());
          raw.path = std::move(path);
        }
        call.path = std::move(raw.path);
      }
      facts_.calls.push_back(std::move(call));
    }
    // Clearing keeps a second finish of the same context from emitting the calls again.
    c.calls.clear();
  }

  TSNode root_;
  std::string_view source_;
  const Symbols& s_;
  std::vector<Definition>& definitions_;
  Facts facts_;
  std::vector<Scope> scopes_;
  std::vector<Context> contexts_;
  // Counts of each base qualified name, read by unique.
  std::unordered_map<std::string, uint32_t> seen_;
};

}  // namespace

// The pass runs once per call; its facts are moved out as the result.
Facts read_file(TSNode root, std::string_view source, std::string_view rel_path,
                std::string_view project, std::vector<Definition>& definitions) {
  return RustPass(root, source, rel_path, project, definitions).run();
}

}  // namespace vexlin::rust
