// HTTP routes that Go and Java code declares with its common frameworks,
// read under the product's rules while a file is extracted:
//
//   Go net/http   mux.HandleFunc("/p", h), mux.Handle("/p", http.HandlerFunc(h)),
//                 patterns with a method "GET /items/{id}" (no method: ALL)
//   Go gin/echo   r.GET("/p", h) and POST, PUT, DELETE, PATCH, HEAD, OPTIONS,
//                 Any (ALL), r.Handle("GET", "/p", h); g := r.Group("/api")
//                 prefixes the routes registered on g in the same function
//   Java Spring   @GetMapping("/p") and Post, Put, Delete, Patch;
//                 @RequestMapping(value/path = ..., method = ...) (no method:
//                 ALL); a class's @RequestMapping prefixes its methods' paths
//
// A Go handler is a function named by a plain identifier: it is recorded
// under the file's qualified name, and the pipeline looks for it in the
// other files of the package when the file does not define it. Function
// literals and functions of other packages give no route (no handler node to
// hang it on). A Spring handler is the annotated method itself. A mapping
// that lists several paths gives its first: a handler holds one route path.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/extract/file_extraction.h"

namespace vexlin {

void read_go_routes(TSNode root, std::string_view source, std::string_view rel_path,
                    std::string_view project, std::vector<RouteRecord>& routes);

// definitions: the file's, as the Java pass gave them (each handler is found
// among them by its name and first line).
void read_java_routes(TSNode root, std::string_view source,
                      const std::vector<Definition>& definitions, std::vector<RouteRecord>& routes);

// The Go package-mate rule: for a handler qualified name of a Go file that
// names no node, whether `candidate` (a node's qualified name) is the
// same name in another file of the same folder.
bool same_go_package_name(std::string_view handler_qn, std::string_view candidate);

}  // namespace vexlin
