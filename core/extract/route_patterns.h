// Route extraction: the matchers that recognise HTTP routes in decorator texts
// (method decorators such as app.get('/x'), route decorators with an optional
// methods list, controller decorators such as @Get(':id')) and in
// route-registration calls such as router.get('/x', handler). The syntax pass
// calls them while it walks a file; the pipeline later writes the routes onto
// their handler nodes.
//
// The five patterns are compiled once per process, on first use, and shared
// read-only by every extraction thread afterwards.
#pragma once

#include <tree_sitter/api.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlin {

struct RouteMatch {
  std::string method;  // upper case
  std::string path;
};

struct CallRoute {
  std::string path;
  std::string handler_name;  // empty when the second argument names nothing
};

// For a decorator's whole text, leading at-sign included: the method
// decorator's (method, path), else the route decorator's pairs (one per quoted
// word of its methods list, or GET without a list).
std::vector<RouteMatch> match_decorator_routes(std::string_view text);

// For a decorator's whole text: @Get(), @Post(':id'), ... An absent or empty
// path is "/".
std::optional<RouteMatch> match_controller_decorator(std::string_view text);

// Whether a callee's short name, fully lower-cased, is one of the eight route
// method names.
bool is_route_method(std::string_view name);

// For a call node of any grammar and the file's text: the path from the first
// argument (a string starting with "/" once quotes are stripped) and the
// handler name from the second.
std::optional<CallRoute> match_call_route(TSNode call, std::string_view source);

}  // namespace vexlin
