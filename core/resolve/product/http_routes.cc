/*
 * Reads HTTP route registrations out of Go and Java syntax trees and appends each as a RouteRecord
 * of handler qualified name, path and method. For Go, GoRoutes walks the tree once in preorder. It
 * keeps two sets of state, cleared at each function or method declaration: group variables mapped
 * to their joined prefixes, and the names declared locally. Each registering call is matched
 * against the net/http, gin-style Handle and method-named shapes. For Java, JavaRoutes walks the
 * tree with a depth-tagged stack of class prefixes, reads each method's mapping annotation, and
 * finds the handler among the file's definitions by name and first line. The entry points scan the
 * raw text first and skip the walk when no registering word appears. same_go_package_name takes
 * apart the qualified names that GoRoutes builds.
 */
#include "core/resolve/product/http_routes.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "core/extract/ts_handles.h"

namespace vexlin {
namespace {

// A null node matches no kind, so callers can pass the result of a field lookup straight in
// without checking it first.
bool kind_is(TSNode node, const char* kind) {
  return !ts_node_is_null(node) && std::strcmp(ts_node_type(node), kind) == 0;
}

// Gives an empty view for a null node or for text that is not valid UTF-8, so a comparison against
// a non-empty name simply fails.
std::string_view text_of(TSNode node, std::string_view source) {
  if (ts_node_is_null(node)) return {};
  std::string_view t = node_text(node, source);
  return is_valid_utf8(t) ? t : std::string_view();
}

// Looks a field up by its name and length; when the node has no such field, tree-sitter gives a
// null node, which the helpers above accept.
TSNode field(TSNode node, const char* name) {
  return ts_node_child_by_field_name(node, name, static_cast<uint32_t>(std::strlen(name)));
}

// A string literal's text without its quotes; none for anything else. A
// literal with an escape is left alone: its text is not its value.
std::optional<std::string> literal(TSNode node, std::string_view source) {
  // The first two kinds are Go's interpreted and raw literals, and the third is the Java string
  // literal; any other node, such as an identifier or a constant, gives no value.
  if (!kind_is(node, "interpreted_string_literal") && !kind_is(node, "raw_string_literal") &&
      !kind_is(node, "string_literal")) {
    return std::nullopt;
  }
  std::string_view t = text_of(node, source);
  // Takes the first and last characters to be the quotes, so fewer than two characters cannot hold
  // both. For example, "/api" with its quotes gives /api.
  if (t.size() < 2 || t.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(t.substr(1, t.size() - 2));
}

// prefix joined to path as the frameworks join them: one slash between,
// a leading slash, an empty path meaning the prefix itself.
std::string join_paths(std::string_view prefix, std::string_view path) {
  // Worked cases: ("api", "users") gives "/api/users"; ("/api/", "/x") drops the trailing slash
  // and gives "/api/x"; ("", "x") gives "/x"; ("/api", "") gives "/api"; ("", "") gives "/".
  std::string out;
  if (!prefix.empty() && prefix.front() != '/') out.push_back('/');
  out.append(prefix);
  if (!path.empty()) {
    if (!out.empty() && out.back() == '/') out.pop_back();
    if (path.front() != '/') out.push_back('/');
    out.append(path);
  }
  return out.empty() ? std::string("/") : out;
}

// Accepts only a non-empty run of ASCII A to Z. This lets GET through but rejects Get or get, both
// for the method word of a Go pattern and for a Java RequestMethod name.
bool all_upper(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Comment nodes are dropped so that argument counts and positions stay right when a comment sits
// between arguments; a null node gives an empty list.
std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  if (ts_node_is_null(node)) return out;
  for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
    TSNode c = ts_node_named_child(node, i);
    if (!kind_is(c, "comment")) out.push_back(c);
  }
  return out;
}

// ---- Go ----

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kGinMethods = {{
    {"GET", "GET"},
    {"POST", "POST"},
    {"PUT", "PUT"},
    {"DELETE", "DELETE"},
    {"PATCH", "PATCH"},
    {"HEAD", "HEAD"},
    {"OPTIONS", "OPTIONS"},
    {"Any", "ALL"},
}};

// Holds the per-function view of one Go file: which identifiers are router groups, and with what
// prefix, and which names are locals that hide package functions.
class GoRoutes {
 public:
  // file_qn_ becomes "project::rel_path::"; appending a handler's name gives the qualified name
  // that same_go_package_name later takes apart.
  GoRoutes(std::string_view source, std::string_view rel_path, std::string_view project,
           std::vector<RouteRecord>& routes)
      : source_(source), routes_(routes) {
    file_qn_.append(project).append("::").append(rel_path).append("::");
  }

  // The walk goes down to the first child when there is one, otherwise to the next sibling,
  // climbing until a sibling exists; it returns once it climbs past the root.
  void run(TSNode root) {
    TreeCursor cursor(root);
    for (;;) {
      TSNode node = cursor.node();
      if (kind_is(node, "function_declaration") || kind_is(node, "method_declaration")) {
        groups_.clear();  // a group variable lives in its function
        locals_.clear();
      } else if (kind_is(node, "short_var_declaration") || kind_is(node, "assignment_statement")) {
        // Only := introduces names. A plain assignment can still rebind a group variable, so both
        // kinds reach read_group.
        if (kind_is(node, "short_var_declaration")) declare(field(node, "left"));
        read_group(node);
      } else if (kind_is(node, "var_spec") || kind_is(node, "parameter_declaration") ||
                 kind_is(node, "variadic_parameter_declaration")) {
        // These nodes carry their names in "name" fields, which declare picks out.
        declare(node);
      } else if (kind_is(node, "call_expression")) {
        read_call(node);
      }
      if (cursor.first_child()) continue;
      while (!cursor.next_sibling()) {
        if (!cursor.parent()) return;
      }
    }
  }

 private:
  // The identifiers node declares (its own, or its "name" fields'), for
  // the rest of the function: a local of a handler's name hides the
  // package's function (it errs toward no route).
  void declare(TSNode node) {
    // In an expression_list (the left side of :=) every identifier counts; elsewhere only
    // identifiers in a "name" field do, so a parameter's type identifier is not taken for a local.
    for (uint32_t i = 0; i < ts_node_child_count(node); ++i) {
      TSNode c = ts_node_child(node, i);
      if (!kind_is(c, "identifier")) continue;
      const char* f = ts_node_field_name_for_child(node, i);
      if (kind_is(node, "expression_list") || (f != nullptr && std::strcmp(f, "name") == 0)) {
        locals_.emplace(text_of(c, source_));
      }
    }
  }

  // g := r.Group("/api") (r itself a group or not), one name per side.
  void read_group(TSNode node) {
    // A multi-name assignment such as a, b := ... returns here and leaves any group entry as it
    // was.
    std::vector<TSNode> left = named_children(field(node, "left"));
    std::vector<TSNode> right = named_children(field(node, "right"));
    if (left.size() != 1 || right.size() != 1 || !kind_is(left[0], "identifier")) return;
    std::string name(text_of(left[0], source_));
    TSNode call = right[0];
    TSNode fn = field(call, "function");
    if (!kind_is(call, "call_expression") || !kind_is(fn, "selector_expression") ||
        text_of(field(fn, "field"), source_) != "Group") {
      // Rebinding a name to anything but a Group call drops its prefix, so later calls on it are
      // treated as an ungrouped router.
      groups_.erase(name);
      return;
    }
    std::vector<TSNode> args = named_children(field(call, "arguments"));
    std::optional<std::string> path;
    if (!args.empty()) path = literal(args[0], source_);
    if (!path) {
      groups_.erase(name);
      return;
    }
    std::string prefix;
    TSNode operand = field(fn, "operand");
    if (kind_is(operand, "identifier")) {
      auto it = groups_.find(std::string(text_of(operand, source_)));
      if (it != groups_.end()) prefix = it->second;
    }
    // Groups chain: after api := r.Group("/api"), the statement v1 := api.Group("v1") stores
    // join_paths("/api", "v1"), which is "/api/v1".
    groups_[name] = join_paths(prefix, *path);
  }

  // Three call shapes are tried in order: the net/http pattern form, gin's three-argument Handle,
  // and a method-named call such as GET. Each needs at least a path argument and a handler
  // argument.
  void read_call(TSNode call) {
    TSNode fn = field(call, "function");
    if (!kind_is(fn, "selector_expression")) return;
    std::string_view method_name = text_of(field(fn, "field"), source_);
    std::vector<TSNode> args = named_children(field(call, "arguments"));
    if (args.size() < 2) return;
    // The registering value: a group's prefix applies to what it registers.
    const std::string* prefix = nullptr;
    TSNode operand = field(fn, "operand");
    if (kind_is(operand, "identifier")) {
      auto it = groups_.find(std::string(text_of(operand, source_)));
      if (it != groups_.end()) prefix = &it->second;
    }
    // Worked case: the pattern "GET /items/{id}" splits at the space into the method GET and the
    // path /items/{id}. If the first word is not all upper case, the call is not a route. A group
    // prefix is not applied on this path.
    if ((method_name == "HandleFunc" || method_name == "Handle") && args.size() == 2) {
      std::optional<std::string> pattern = literal(args[0], source_);
      if (!pattern) return;
      std::string method = "ALL";
      std::string_view rest = *pattern;
      size_t space = rest.find(' ');
      if (space != std::string_view::npos) {
        if (!all_upper(rest.substr(0, space))) return;
        method = std::string(rest.substr(0, space));
        rest.remove_prefix(space);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
          rest.remove_prefix(1);
      }
      size_t slash = rest.find('/');  // a host may come first
      if (slash == std::string_view::npos) return;
      add(method, std::string(rest.substr(slash)), args[1]);
      return;
    }
    // Only a Handle with three or more arguments gets here, because a two-argument Handle took the
    // net/http branch above. Any arguments between the path and the last one are skipped.
    if (method_name == "Handle" && args.size() >= 3) {  // gin's r.Handle("GET", "/p", h)
      std::optional<std::string> method = literal(args[0], source_);
      std::optional<std::string> path = literal(args[1], source_);
      if (!method || !all_upper(*method) || !path) return;
      add_gin(*method, *path, prefix, args.back());
      return;
    }
    // "Any" is recorded with the method ALL; every other name in the table is recorded as itself.
    for (const auto& [name, method] : kGinMethods) {
      if (method_name != name) continue;
      std::optional<std::string> path = literal(args[0], source_);
      if (!path) return;
      add_gin(std::string(method), *path, prefix, args.back());  // the last handler serves
      return;
    }
  }

  // A path joined onto a known group's prefix may be relative. Without a group, only a path that
  // starts with '/' gives a route, so x.GET("key", v) on some other value records nothing.
  void add_gin(const std::string& method, const std::string& path, const std::string* prefix,
               TSNode handler) {
    if (prefix != nullptr) {
      add(method, join_paths(*prefix, path), handler);
    } else if (!path.empty() && path.front() == '/') {
      add(method, path, handler);
    }
  }

  // ends_with matches both http.HandlerFunc(h) and a bare HandlerFunc(h); a conversion that does
  // not have exactly one argument gives no route.
  void add(std::string method, std::string path, TSNode handler) {
    // http.HandlerFunc(h) converts h: h is the handler.
    if (kind_is(handler, "call_expression") &&
        text_of(field(handler, "function"), source_).ends_with("HandlerFunc")) {
      std::vector<TSNode> inner = named_children(field(handler, "arguments"));
      if (inner.size() != 1) return;
      handler = inner[0];
    }
    // The handler must be a bare identifier that is not a local or a parameter of the current
    // function; selector handlers such as s.Serve or pkg.F, and function literals, are dropped.
    if (!kind_is(handler, "identifier") || locals_.count(std::string(text_of(handler, source_)))) {
      return;
    }
    // The route's second field is left empty here.
    std::string qn = file_qn_;
    qn.append(text_of(handler, source_));
    routes_.push_back(
        RouteRecord{std::move(qn), std::string(), std::move(path), std::move(method)});
  }

  // source_ and routes_ are borrowed from the caller and must outlive the walk; routes_ is only
  // appended to.
  std::string_view source_;
  std::vector<RouteRecord>& routes_;
  std::string file_qn_;
  // Maps a group variable's name to its fully joined prefix; it is cleared at each function or
  // method declaration.
  std::unordered_map<std::string, std::string> groups_;
  std::unordered_set<std::string> locals_;
};

// ---- Java ----

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSpringMethods = {{
    {"GetMapping", "GET"},
    {"PostMapping", "POST"},
    {"PutMapping", "PUT"},
    {"DeleteMapping", "DELETE"},
    {"PatchMapping", "PATCH"},
}};

// The mapping read from one annotation; methods is filled either from a method= argument or from
// the verb of the annotation's name.
struct Mapping {
  std::string path;  // the first path given, else empty
  std::vector<std::string> methods;
  bool known = true;  // false: a path given by something other than a literal
};

class JavaRoutes {
 public:
  JavaRoutes(std::string_view source, const std::vector<Definition>& definitions,
             std::vector<RouteRecord>& routes)
      : source_(source), definitions_(definitions), routes_(routes) {}

  // depth tracks the cursor's level, and each class or interface pushes its prefix tagged with
  // that depth. The innermost enclosing type's prefix is the only one used; outer prefixes are not
  // joined onto it, and a type with no @RequestMapping pushes an empty prefix.
  void run(TSNode root) {
    TreeCursor cursor(root);
    uint32_t depth = 0;
    for (;;) {
      TSNode node = cursor.node();
      if (kind_is(node, "class_declaration") || kind_is(node, "interface_declaration")) {
        std::optional<Mapping> m = mapping_of(node, true);
        // A prefix that is not a literal hides every path below it.
        std::optional<std::string> prefix = std::string();
        // An unknown class path is stored as nullopt, which read_method takes as a reason to
        // record nothing below that type.
        if (m) prefix = m->known ? std::optional<std::string>(m->path) : std::nullopt;
        prefixes_.push_back({depth, std::move(prefix)});
      } else if (kind_is(node, "method_declaration")) {
        read_method(node);
      }
      if (cursor.first_child()) {
        ++depth;
        continue;
      }
      for (;;) {
        // The entry for the node being left is popped once its subtree is done, before the cursor
        // moves to a sibling or up to the parent.
        if (!prefixes_.empty() && prefixes_.back().first == depth) prefixes_.pop_back();
        if (cursor.next_sibling()) break;
        if (!cursor.parent()) return;
        --depth;
      }
    }
  }

 private:
  // The node's mapping annotation: @RequestMapping only when class_level,
  // else the first of the method annotations.
  std::optional<Mapping> mapping_of(TSNode decl, bool class_level) const {
    // If no modifiers child exists, this stays a default, null node, and named_children then gives
    // nothing.
    TSNode modifiers{};
    for (TSNode c : named_children(decl)) {
      if (kind_is(c, "modifiers")) modifiers = c;
    }
    for (TSNode a : named_children(modifiers)) {
      if (!kind_is(a, "annotation") && !kind_is(a, "marker_annotation")) continue;
      std::string_view name = text_of(field(a, "name"), source_);
      // A qualified annotation name such as a.b.GetMapping is matched by its last segment only.
      if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
      Mapping m;
      // @RequestMapping is taken at both levels. With no method argument it gives ALL; at method
      // level, the first mapping annotation in modifier order decides.
      if (name == "RequestMapping") {
        m.known = read_arguments(field(a, "arguments"), m);
        if (m.methods.empty()) m.methods.push_back("ALL");
        return m;
      }
      if (class_level) continue;
      for (const auto& [annotation, method] : kSpringMethods) {
        if (name != annotation) continue;
        m.known = read_arguments(field(a, "arguments"), m);
        // assign replaces whatever a method= argument put in, so the verb in the annotation's name
        // is the only method.
        m.methods.assign(1, std::string(method));
        return m;
      }
    }
    return std::nullopt;
  }

  // value/path (or the lone value) and method; false when a path is given
  // but is not a literal (its text is not the path).
  bool read_arguments(TSNode arguments, Mapping& m) const {
    // An unnamed argument is treated as the path, as in @GetMapping("/p"). Named value and path
    // are read as paths and method as methods; other keys are ignored.
    for (TSNode arg : named_children(arguments)) {
      if (kind_is(arg, "element_value_pair")) {
        std::string_view key = text_of(field(arg, "key"), source_);
        TSNode value = field(arg, "value");
        if (key == "value" || key == "path") {
          if (!first_path(value, m)) return false;
        } else if (key == "method") {
          read_methods(value, m);
        }
      } else if (!first_path(arg, m)) {
        return false;
      }
    }
    return true;
  }

  // For an array, the first item is the path. An empty array leaves the path unchanged and still
  // counts as known.
  bool first_path(TSNode value, Mapping& m) const {
    if (kind_is(value, "element_value_array_initializer")) {
      std::vector<TSNode> items = named_children(value);
      if (items.empty()) return true;
      value = items[0];
    }
    std::optional<std::string> path = literal(value, source_);
    // A non-literal, such as a constant reference, makes the whole mapping unknown.
    if (!path) return false;
    m.path = std::move(*path);
    return true;
  }

  // Each item is cut after its last dot, so RequestMethod.GET becomes GET; {GET, POST} gives both,
  // and items that are not all upper case are skipped.
  void read_methods(TSNode value, Mapping& m) const {
    std::vector<TSNode> items;
    if (kind_is(value, "element_value_array_initializer")) {
      items = named_children(value);
    } else {
      items.push_back(value);
    }
    for (TSNode item : items) {
      std::string_view t = text_of(item, source_);
      if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t.remove_prefix(dot + 1);
      if (all_upper(t)) m.methods.emplace_back(t);
    }
  }

  // The handler is the file's method Definition with the same name whose start line equals the
  // node's 0-based row plus one; if several match, the last one wins. With no match, no route is
  // recorded.
  void read_method(TSNode node) {
    std::optional<Mapping> m = mapping_of(node, false);
    if (!m || !m->known) return;
    std::string_view name = text_of(field(node, "name"), source_);
    const uint32_t line = ts_node_start_point(node).row + 1;
    const Definition* handler = nullptr;
    for (const Definition& d : definitions_) {
      if (d.label == NodeLabel::kMethod && d.line_start == line && d.name == name) handler = &d;
    }
    if (handler == nullptr) return;
    if (!prefixes_.empty() && !prefixes_.back().second) return;
    const std::string prefix = prefixes_.empty() ? std::string() : *prefixes_.back().second;
    // Worked case: a class prefix "/api" with @RequestMapping(path = "users", method = {GET,
    // POST}) gives "/api/users" twice, once as GET and once as POST; a method with no path gives
    // "/api".
    const std::string path = join_paths(prefix, m->path);
    for (std::string& method : m->methods) {
      routes_.push_back(
          RouteRecord{handler->qualified_name, std::string(), path, std::move(method)});
    }
  }

  std::string_view source_;
  const std::vector<Definition>& definitions_;
  std::vector<RouteRecord>& routes_;
  // The enclosing types' path prefixes, with the cursor depth of each.
  std::vector<std::pair<uint32_t, std::optional<std::string>>> prefixes_;
};

}  // namespace

void read_go_routes(TSNode root, std::string_view source, std::string_view rel_path,
                    std::string_view project, std::vector<RouteRecord>& routes) {
  // Most files register nothing: skip their walk.
  if (source.find("Handle") == std::string_view::npos &&
      source.find("Group") == std::string_view::npos) {
    // "Handle" also covers HandleFunc. Only when neither word appears are the method-named calls
    // searched for, in the form ".GET(", ".Any(" and so on.
    bool any = false;
    for (const auto& [name, method] : kGinMethods) {
      std::string call;
      call.push_back('.');
      call.append(name);
      call.push_back('(');
      if (source.find(call) != std::string_view::npos) any = true;
    }
    if (!any) return;
  }
  GoRoutes(source, rel_path, project, routes).run(root);
}

void read_java_routes(TSNode root, std::string_view source,
                      const std::vector<Definition>& definitions,
                      std::vector<RouteRecord>& routes) {
  // Every annotation name read below contains "Mapping", so a file without that word can hold no
  // route.
  if (source.find("Mapping") == std::string_view::npos) return;
  JavaRoutes(source, definitions, routes).run(root);
}

bool same_go_package_name(std::string_view handler_qn, std::string_view candidate) {
  // "{project}::{dir/}{file}.go::{name}": the same project, folder and name
  // in another .go file of that folder.
  const size_t name_at = handler_qn.rfind("::");
  // A handler name without "::" or outside a .go file never matches.
  if (name_at == std::string_view::npos) return false;
  const std::string_view file_part = handler_qn.substr(0, name_at);
  if (!file_part.ends_with(".go")) return false;
  const size_t slash = file_part.rfind('/');
  const size_t colon = file_part.rfind("::");
  if (colon == std::string_view::npos) return false;
  // dir keeps everything through the last slash of the file path. For a file at the project root,
  // it keeps everything through the "::" after the project. For "p::cmd/api/main.go::Serve" the
  // dir is "p::cmd/api/" and the name is "Serve".
  const size_t dir_end = (slash != std::string_view::npos && slash > colon) ? slash + 1 : colon + 2;
  const std::string_view dir = handler_qn.substr(0, dir_end);
  const std::string_view name = handler_qn.substr(name_at + 2);
  if (!candidate.starts_with(dir) || !candidate.ends_with(name)) return false;
  std::string_view rest = candidate.substr(dir.size());
  // Worked case: the candidate "p::cmd/api/routes.go::Serve" leaves "routes.go::Serve", then
  // "routes.go" once the name and "::" are cut, which is a .go file with no slash and so passes;
  // "p::cmd/api/sub/x.go::Serve" fails on the slash.
  if (rest.size() < name.size() + 2) return false;
  rest.remove_suffix(name.size());
  if (!rest.ends_with("::")) return false;
  rest.remove_suffix(2);
  return rest.ends_with(".go") && rest.find('/') == std::string_view::npos &&
         rest.find("::") == std::string_view::npos;
}

}  // namespace vexlin
