/*
 * Tests route detection and its linking into the graph. convention_route reads a method and path
 * from handler names such as "get_users" in files whose path carries a marker, and
 * file_based_route reads routing files from their path and exported name. link_route_handlers
 * combines these with route_path and route_method properties set on nodes, adding Route nodes and
 * HANDLES edges. place_route_nodes followed by link_placed_routes splits that work in two and must
 * leave the same graph.
 */
#include "core/enrich/routes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "graph_fixture.h"

namespace vexlin {
namespace {

using testing_support::GraphFixture;

// The verb prefix and the path marker are matched case-sensitively. The rest of the name becomes
// the path with underscores as slashes, so "get_user_profile" gives "/user/profile". The marker is
// a plain substring test, so "reviews" counts through the "view" it contains.
TEST(ConventionRoute, Table) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<RouteMatch> expected;
  } cases[] = {
      {"get_users", "controllers/user.py", RouteMatch{"GET", "/users"}},
      {"get_user_profile", "controllers/user.py", RouteMatch{"GET", "/user/profile"}},
      {"get_user_profile", "models/user.py", std::nullopt},
      {"post_users_login", "api/routes.py", RouteMatch{"POST", "/users/login"}},
      {"delete_item", "handlers/items.py", RouteMatch{"DELETE", "/item"}},
      {"put_x", "reviews/models.py", RouteMatch{"PUT", "/x"}},  // "view" inside "reviews"
      {"patch_a_b", "app/view.ts", RouteMatch{"PATCH", "/a/b"}},
      {"get", "views.py", std::nullopt},  // 3 bytes
      {"get_", "views.py", RouteMatch{"GET", "/"}},
      {"patch", "controllers/a.py", std::nullopt},
      {"Get_users", "controllers/a.py", std::nullopt},  // prefixes are case-sensitive
      {"get_users", "Controllers/a.py", std::nullopt},  // so are the path markers
      {"fetch_users", "controllers/a.py", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convention_route(c.name, c.path), c.expected) << c.name << " in " << c.path;
  }
}

// Verbs match in any case and come out upper-case. Bracketed segments become ":name" or "*name",
// parenthesised groups and empty segments vanish, and a leading "app" is stripped as plain text,
// so "application/x" gives "/lication/x".
TEST(FileBasedRoute, Table) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<RouteMatch> expected;
  } cases[] = {
      {"GET", "app/api/users/[id]/route.ts", RouteMatch{"GET", "/api/users/:id"}},
      {"load", "src/routes/blog/[slug]/+page.server.ts", std::nullopt},
      {"GET", "src/routes/blog/[slug]/+page.server.ts", RouteMatch{"GET", "/blog/:slug"}},
      {"GET", "src/app/(marketing)/docs/[...path]/route.ts", RouteMatch{"GET", "/docs/*path"}},
      {"POST", "src/app/api/orders/route.ts", RouteMatch{"POST", "/api/orders"}},
      {"GET", "app/route.ts", RouteMatch{"GET", "/"}},
      {"delete", "src/routes/items/[id]/+server.js", RouteMatch{"DELETE", "/items/:id"}},
      {"get", "pages/api/users/route.jsx", RouteMatch{"GET", "/users"}},
      {"options", "x/route.tsx", RouteMatch{"OPTIONS", "/x"}},
      {"Head", "route.js/route.js", RouteMatch{"HEAD", "/route.js"}},
      {"format_date", "app/api/route.ts", std::nullopt},
      {"GET", "app/api/routes.ts", std::nullopt},
      {"GET", "route.ts", std::nullopt},  // needs a "/" before the file name
      {"GET", "application/x/route.ts", RouteMatch{"GET", "/lication/x"}},  // plain prefix test
      {"GET", "srv/[...]/[]/()/route.ts", RouteMatch{"GET", "/srv/*/:"}},
      {"GET", "a//b/route.ts", RouteMatch{"GET", "/a/b"}},
      {"GET", "a/[..x]/route.ts", RouteMatch{"GET", "/a/:..x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_based_route(c.name, c.path), c.expected) << c.name << " in " << c.path;
  }
}

// (handler id, route qualified name, method property)
using Handles = std::set<std::tuple<uint64_t, std::string, std::string>>;

Handles handles(const GraphFixture& f) {
  Handles out;
  for (const Edge* e : f.edges_of(EdgeType::kHandles)) {
    auto pos = f.graph.find_by_id(e->target_id);
    EXPECT_TRUE(pos.has_value());
    const Node& route = f.graph.node_at(*pos);
    EXPECT_EQ(route.label, NodeLabel::kRoute);
    EXPECT_FALSE(route.file_path.has_value());
    EXPECT_EQ(route.line_start, 0u);
    EXPECT_TRUE(route.properties.empty());
    EXPECT_FALSE(e->confidence.has_value());
    const std::string* method = e->properties.get("method");
    EXPECT_NE(method, nullptr);
    out.emplace(e->source_id, route.qualified_name, method ? *method : "");
  }
  return out;
}

// Counts Route nodes, to check that shared routes are not duplicated.
size_t route_nodes(const GraphFixture& f) {
  size_t n = 0;
  for (const Node& node : f.graph.nodes()) n += node.label == NodeLabel::kRoute;
  return n;
}

// Adds a function and sets route_path on it, plus route_method when one is given; a null `methods`
// leaves the property absent.
uint64_t recorded(GraphFixture& f, std::string_view name, std::string rel, const char* path,
                  const char* methods) {
  uint64_t id = f.function(name, std::move(rel));
  const Node& node = f.graph.node_at(*f.graph.find_by_id(id));
  f.graph.set_node_property(node.qualified_name, "route_path", path);
  if (methods != nullptr) f.graph.set_node_property(node.qualified_name, "route_method", methods);
  return id;
}

// Methods split on commas, with blanks and empty pieces dropped and case kept, so " ,get,, " gives
// "get" in both the qualified name and the property. A missing route_method means GET, and the
// Route node is named by its path.
TEST(LinkRouteHandlers, RecordedRoutesSplitMethodsAndDefaultToGet) {
  GraphFixture f;
  uint64_t users = recorded(f, "users", "app.py", "/users", "GET, POST");
  uint64_t ping = recorded(f, "ping", "app.py", "/ping", nullptr);
  uint64_t odd = recorded(f, "odd", "app.py", "/odd", " ,get,, ");
  link_route_handlers(f.graph);
  EXPECT_EQ(handles(f), (Handles{{users, "route:GET:/users", "GET"},
                                 {users, "route:POST:/users", "POST"},
                                 {ping, "route:GET:/ping", "GET"},
                                 {odd, "route:get:/odd", "get"}}));
  const Node& route = f.graph.node_at(*f.graph.find_by_qualified_name("route:POST:/users"));
  EXPECT_EQ(route.name, "/users");
}

// Two recorded handlers and one found by convention all map to "route:GET:/health", so they share
// a single node.
TEST(LinkRouteHandlers, HandlersOfTheSameRouteShareOneNode) {
  GraphFixture f;
  uint64_t a = recorded(f, "health", "a.py", "/health", "GET");
  uint64_t b = recorded(f, "health", "b.py", "/health", "GET");
  uint64_t c = f.function("get_health", "controllers/health.py");
  link_route_handlers(f.graph);
  EXPECT_EQ(handles(f), (Handles{{a, "route:GET:/health", "GET"},
                                 {b, "route:GET:/health", "GET"},
                                 {c, "route:GET:/health", "GET"}}));
  EXPECT_EQ(route_nodes(f), 1u);
}

TEST(LinkRouteHandlers, SourcesTakePrecedenceInOrder) {
  GraphFixture f;
  // Recorded routes beat conventions, even in a controller file.
  uint64_t recorded_id = recorded(f, "get_items", "controllers/items.py", "/v2/items", "GET");
  // Conventions beat file-based routing (the path contains "route").
  uint64_t convention = f.function("get_x", "app/api/route.ts");
  uint64_t file_based = f.function("GET", "app/api/route.ts");
  // An empty method list yields no record, so the next source applies.
  uint64_t emptied = recorded(f, "get_y", "views.py", "/ignored", " , ");
  // No file path: no source applies.
  f.function("GET", std::nullopt);  // no file path: no source applies
  // A class with a convention-style name in a controller file gets no edge, since only
  // function-like definitions count here.
  f.graph.add_node(make_node(NodeLabel::kClass, "get_users", "p::c", "controllers/c.py", 1, 1));
  link_route_handlers(f.graph);
  EXPECT_EQ(handles(f), (Handles{{recorded_id, "route:GET:/v2/items", "GET"},
                                 {convention, "route:GET:/x", "GET"},
                                 {file_based, "route:GET:/api", "GET"},
                                 {emptied, "route:GET:/y", "GET"}}));
}

// A Route node already in the graph with the same qualified name is the edge target, and no second
// node is added.
TEST(LinkRouteHandlers, ReusesAnExistingRouteNode) {
  GraphFixture f;
  uint64_t existing =
      f.graph.add_node(make_node(NodeLabel::kRoute, "/a", "route:GET:/a", std::nullopt, 0, 0));
  uint64_t h = f.def(NodeLabel::kMethod, "get_a", "handlers.py");
  link_route_handlers(f.graph);
  EXPECT_EQ(handles(f), (Handles{{h, "route:GET:/a", "GET"}}));
  ASSERT_EQ(f.edges_of(EdgeType::kHandles).size(), 1u);
  EXPECT_EQ(f.edges_of(EdgeType::kHandles)[0]->target_id, existing);
  EXPECT_EQ(route_nodes(f), 1u);
}

// An index run adds the Route nodes before calls and the other passes, and
// the HANDLES edges in the pass's place: the graph must come out as if the
// whole pass had run in its place, with other edges added in between. A
// Route node that would merge into a node already in the graph (here a
// function whose qualified name happens to read like a route) changes that
// node, so nothing is placed ahead then.
TEST(PlaceRouteNodes, SplitPassLeavesTheGraphOfTheWholePass) {
  auto build = [](GraphFixture& f, bool clash) {
    recorded(f, "users", "app.py", "/users", "GET, POST");
    recorded(f, "health", "a.py", "/health", "GET");
    f.function("get_health", "controllers/health.py");
    f.function("GET", "app/api/route.ts");
    // This function's qualified name equals the route that the file-based GET handler would
    // produce.
    if (clash)
      f.graph.add_node(make_node(NodeLabel::kFunction, "f", "route:GET:/api", "x.py", 1, 2));
  };
  // Adds an edge from id 1 to id 2, standing for another pass that runs between placing the nodes
  // and linking them.
  auto other_pass = [](GraphFixture& f) {
    Edge e;
    e.source_id = 1;
    e.target_id = 2;
    e.edge_type = EdgeType::kTestsFile;
    f.graph.add_edge(std::move(e));
  };
  auto dump = [](const CodeGraph& g) {
    std::vector<std::tuple<uint64_t, std::string, std::string, int>> nodes;
    for (const Node& n : g.nodes())
      nodes.emplace_back(n.id, n.qualified_name, n.name, int(n.label));
    std::vector<std::tuple<uint64_t, uint64_t, int, std::string>> edges;
    for (const Edge& e : g.edges()) {
      const std::string* method = e.properties.get("method");
      edges.emplace_back(e.source_id, e.target_id, int(e.edge_type), method ? *method : "");
    }
    return std::make_pair(nodes, edges);
  };
  for (bool clash : {false, true}) {
    SCOPED_TRACE(clash ? "name clash" : "no clash");
    GraphFixture whole, split;
    build(whole, clash);
    build(split, clash);
    other_pass(whole);
    link_route_handlers(whole.graph);

    const size_t nodes_before = split.graph.node_count();
    std::optional<PlacedRoutes> placed = place_route_nodes(split.graph);
    // On a clash, place_route_nodes returns nothing and leaves the node count unchanged, so the
    // caller falls back to the whole pass.
    ASSERT_EQ(placed.has_value(), !clash);
    if (clash) {
      EXPECT_EQ(split.graph.node_count(), nodes_before);
    }
    other_pass(split);
    if (placed) {
      link_placed_routes(split.graph, std::move(*placed));
    } else {
      link_route_handlers(split.graph);
    }
    // Compares ids, names, labels and edges in insertion order, so any difference in numbering or
    // ordering between the split and the whole run fails here.
    EXPECT_EQ(dump(split.graph), dump(whole.graph));
    // GET and POST /users, GET /health, GET /api: four routes in both cases.
    EXPECT_EQ(route_nodes(split), 4u);
  }
}

}  // namespace
}  // namespace vexlin
