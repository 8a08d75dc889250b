// Route handlers: makes the web routes that functions serve explicit, as a
// Route node per (method, path) shared by all its handlers and a HANDLES
// edge from each handler to it. A handler is found by the first of three
// sources that applies to it: routes recorded on the function during
// indexing ("route_path" / "route_method"), naming conventions in route,
// controller, handler and view files (get_users -> GET /users), and
// file-based routing (GET in app/api/users/route.ts -> GET /api/users).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/graph/code_graph.h"

namespace vexlin {

struct RouteMatch {
  std::string method;
  std::string path;
  bool operator==(const RouteMatch&) const = default;
};

// Naming conventions: the route of a function with this name in this file,
// if the file path mentions route/controller/handler/view and the name starts
// with get_, put_, post_, delete_ or patch_.
std::optional<RouteMatch> convention_route(std::string_view name, std::string_view file_path);

// File-based routing: the route of a function with this name in this file,
// if the file is a route module (.../route.ts, .../+server.js, ...) and the
// name is a request method in any case.
std::optional<RouteMatch> file_based_route(std::string_view name, std::string_view file_path);

// Adds the Route nodes and HANDLES edges. Cannot fail.
void link_route_handlers(CodeGraph& graph);

// The same pass in two halves, for a caller that wants the graph's nodes
// final before the passes that run ahead of this one (they never look at
// Route nodes). place_route_nodes finds the handlers and adds the Route
// nodes, unless one of them would merge into a node already in the graph
// (a name clash that changes that node): then it adds nothing and answers
// none, and link_route_handlers must run in the pass's place.
// link_placed_routes adds the HANDLES edges in the pass's place. Together
// they leave the graph exactly as link_route_handlers would.
struct PlacedRoutes {
  struct Handler {
    std::string route_path;
    uint64_t handler_id;
    std::string method;
    uint64_t route_id = 0;
  };
  std::vector<Handler> handlers;
};
std::optional<PlacedRoutes> place_route_nodes(CodeGraph& graph);
void link_placed_routes(CodeGraph& graph, PlacedRoutes placed);

}  // namespace vexlin
