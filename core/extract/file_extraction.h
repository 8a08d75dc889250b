// The raw facts that syntax extraction finds in one file. The pipeline turns
// them into nodes and edges; extraction knows nothing of other files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/labels.h"

namespace vexlin {

struct Definition {
  std::string name;
  std::string qualified_name;
  uint32_t line_start = 0;  // 1-based
  uint32_t line_end = 0;    // 1-based, inclusive
  NodeLabel label = NodeLabel::kFunction;
  bool operator==(const Definition&) const = default;
};

struct CallSite {
  std::string callee;                 // text after the callee expression's last "."
  std::optional<std::string> caller;  // innermost enclosing definition, if any
  uint32_t line = 0;                  // 1-based line of the called name
  bool operator==(const CallSite&) const = default;
};

struct ImportRecord {
  std::string source;              // module text of a from-import, else the statement
  std::vector<std::string> names;  // from-imports only
  bool operator==(const ImportRecord&) const = default;
};

struct RouteRecord {
  std::string handler_qualified_name;  // decorator routes
  std::string handler_name;            // route-registration calls
  std::string path;
  std::string method;
  bool operator==(const RouteRecord&) const = default;
};

struct FileExtraction {
  std::vector<Definition> definitions;
  std::vector<CallSite> calls;
  std::vector<ImportRecord> imports;
  std::vector<RouteRecord> routes;
  // What the product's rules read from the file beyond the lists above
  // (core/resolve/product/), in their own encoding; empty under the engine's
  // rules, and for languages the product's rules read nothing more from.
  std::string product_facts;
  bool operator==(const FileExtraction&) const = default;
};

}  // namespace vexlin
