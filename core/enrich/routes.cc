// The three sources are tried in order over all candidates (Function and
// Method nodes in node order): a candidate that already got a record from an
// earlier source is skipped by the later ones, which is tracked in a hash set
// of handler ids. The records are collected first and materialised after, so
// the Route nodes the pass adds never become candidates themselves.
#include "core/enrich/routes.h"

#include <array>
#include <utility>
#include <vector>

#include "core/base/id_set.h"
#include "core/base/text.h"
#include "core/enrich/whitespace.h"

namespace vexlin {
namespace {

using HandlerRecord = PlacedRoutes::Handler;

// Equal method and path give equal names, and place_route_nodes looks these names up in the graph
// before adding anything.
std::string route_qualified_name(const HandlerRecord& record) {
  return "route:" + record.method + ":" + record.route_path;
}

// Text between the first `open` bytes and the last `close` byte.
std::string_view strip(std::string_view part, size_t open, size_t close) {
  // Callers ensure part holds at least open + close bytes: a catch-all "[...x]" has at least five,
  // and a bracket or group at least two.
  return part.substr(open, part.size() - open - close);
}

std::string route_path_from_directory(std::string_view dir) {
  // Only the first matching prefix is removed, so "src/app" must come before "app"; for example,
  // "src/app/api" leaves "/api", not "src/api".
  constexpr std::array<std::string_view, 4> kPrefixes = {"src/app", "app", "src/routes",
                                                         "pages/api"};
  for (std::string_view prefix : kPrefixes) {
    if (dir.starts_with(prefix)) {
      dir.remove_prefix(prefix.size());
      break;
    }
  }
  std::string path;
  size_t start = 0;
  // The <= lets the last part after the final slash be visited. Empty parts from leading or
  // doubled slashes are skipped.
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    size_t end = slash == std::string_view::npos ? dir.size() : slash;
    std::string_view part = dir.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    std::string segment;
    if (part.size() > 3 && part.starts_with("[...") && part.ends_with(']')) {
      segment = "*";
      segment += strip(part, 4, 1);
    } else if (part.starts_with('(') && part.ends_with(')') && part.size() >= 2) {
      continue;
    } else if (part.starts_with('[') && part.ends_with(']') && part.size() >= 2) {
      segment = ":";
      segment += strip(part, 1, 1);
    } else {
      segment = part;
    }
    path += '/';
    path += segment;
  }
  // An empty directory, or one holding only groups, maps to the root.
  return path.empty() ? "/" : path;
}

}  // namespace

std::optional<RouteMatch> convention_route(std::string_view name, std::string_view file_path) {
  constexpr std::array<std::string_view, 4> kMarkers = {"route", "controller", "handler", "view"};
  bool route_file = false;
  for (std::string_view marker : kMarkers) {
    // Markers match anywhere in the path, directories included, so "src/handlers/x.py" counts.
    if (file_path.find(marker) != std::string_view::npos) route_file = true;
  }
  // Four bytes is the shortest prefix, "get_"; a name equal to a prefix yields path "/".
  if (!route_file || name.size() < 4) return std::nullopt;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPrefixes = {{
      {"get_", "GET"},
      {"put_", "PUT"},
      {"post_", "POST"},
      {"delete_", "DELETE"},
      {"patch_", "PATCH"},
  }};
  for (const auto& [prefix, method] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string path = "/";
    // get_users_list gives GET /users/list; every underscore becomes a slash.
    for (char c : name.substr(prefix.size())) path += c == '_' ? '/' : c;
    return RouteMatch{std::string(method), std::move(path)};
  }
  return std::nullopt;
}

std::optional<RouteMatch> file_based_route(std::string_view name, std::string_view file_path) {
  constexpr std::array<std::string_view, 8> kRouteFiles = {
      "/route.ts",   "/route.js",   "/route.tsx",       "/route.jsx",
      "/+server.ts", "/+server.js", "/+page.server.ts", "/+page.server.js"};
  bool route_file = false;
  for (std::string_view suffix : kRouteFiles) {
    if (file_path.ends_with(suffix)) route_file = true;
  }
  if (!route_file) return std::nullopt;
  // Upper-casing first lets "get" and "Get" match GET as well.
  std::string method = to_upper_unicode(name);
  constexpr std::array<std::string_view, 7> kMethods = {"GET",   "PUT",    "POST",   "HEAD",
                                                        "PATCH", "DELETE", "OPTIONS"};
  bool is_method = false;
  for (std::string_view m : kMethods) {
    if (method == m) is_method = true;
  }
  if (!is_method) return std::nullopt;
  // Every suffix starts with '/', so rfind always finds a slash here: "app/api/users/route.ts"
  // gives dir "app/api/users" and path "/api/users".
  std::string_view dir = file_path.substr(0, file_path.rfind('/'));
  return RouteMatch{std::move(method), route_path_from_directory(dir)};
}

namespace {

std::vector<HandlerRecord> find_handlers(const CodeGraph& graph) {
  std::vector<const Node*> candidates;
  for (const Node& node : graph.nodes()) {
    if (node.label == NodeLabel::kFunction || node.label == NodeLabel::kMethod) {
      candidates.push_back(&node);
    }
  }

  std::vector<HandlerRecord> records;
  // handled records which candidates a source has claimed, so the second and third loops skip
  // them.
  IdSet handled(candidates.size());
  for (const Node* node : candidates) {
    const std::string* route_path = node->properties.get("route_path");
    if (route_path == nullptr) continue;
    const std::string* methods_text = node->properties.get("route_method");
    // A missing route_method means GET. A value such as "GET, POST" gives two records with the
    // same path and handler.
    std::string_view methods = methods_text != nullptr ? std::string_view(*methods_text) : "GET";
    size_t start = 0;
    while (start <= methods.size()) {
      size_t comma = methods.find(',', start);
      size_t end = comma == std::string_view::npos ? methods.size() : comma;
      std::string_view piece = trim_unicode_whitespace(methods.substr(start, end - start));
      start = end + 1;
      // If every piece is empty, the node gets no record and is not marked handled, so the later
      // sources may still claim it.
      if (piece.empty()) continue;
      records.push_back({*route_path, node->id, std::string(piece)});
      handled.insert(node->id);
    }
  }
  for (const Node* node : candidates) {
    // Both fallback sources need a file path; a node without one can be a handler only through its
    // recorded properties.
    if (!node->file_path || handled.contains(node->id)) continue;
    if (auto match = convention_route(node->name, *node->file_path)) {
      records.push_back({std::move(match->path), node->id, std::move(match->method)});
      handled.insert(node->id);
    }
  }
  for (const Node* node : candidates) {
    if (!node->file_path || handled.contains(node->id)) continue;
    if (auto match = file_based_route(node->name, *node->file_path)) {
      records.push_back({std::move(match->path), node->id, std::move(match->method)});
      handled.insert(node->id);
    }
  }
  return records;
}

// Route nodes are added after all records are collected, so they never
// become candidates themselves.
void add_route_nodes(CodeGraph& graph, std::vector<HandlerRecord>& records) {
  for (HandlerRecord& record : records) {
    // route_id stays 0 until this point; link_placed_routes reads it as the HANDLES edge target.
    record.route_id = graph.add_node(make_node(NodeLabel::kRoute, record.route_path,
                                               route_qualified_name(record), std::nullopt, 0, 0));
  }
}

}  // namespace

std::optional<PlacedRoutes> place_route_nodes(CodeGraph& graph) {
  PlacedRoutes placed{find_handlers(graph)};
  for (const HandlerRecord& record : placed.handlers) {
    // The check covers every record before any node is added, so a clash leaves the graph
    // untouched.
    if (graph.find_by_qualified_name(route_qualified_name(record))) return std::nullopt;
  }
  add_route_nodes(graph, placed.handlers);
  return placed;
}

void link_placed_routes(CodeGraph& graph, PlacedRoutes placed) {
  for (HandlerRecord& record : placed.handlers) {
    Edge edge;
    edge.source_id = record.handler_id;
    edge.target_id = record.route_id;
    edge.edge_type = EdgeType::kHandles;
    // placed is taken by value, so the method string can be moved into the edge property.
    edge.properties.set("method", std::move(record.method));
    (void)graph.add_edge(std::move(edge));
  }
}

void link_route_handlers(CodeGraph& graph) {
  // Adding all Route nodes before all edges gives the graph that alternating
  // them would: a node add never touches edges, and an edge add never nodes.
  PlacedRoutes placed{find_handlers(graph)};
  // The route ids must be filled in before linking, because each edge targets record.route_id.
  add_route_nodes(graph, placed.handlers);
  link_placed_routes(graph, std::move(placed));
}

}  // namespace vexlin
