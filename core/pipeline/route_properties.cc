#include "core/pipeline/route_properties.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/resolve/product/http_routes.h"

namespace vexlin {

void attach_routes(CodeGraph& graph, const std::vector<FileExtraction>& extractions) {
  // The first Function or Method node in insertion order that bears a name:
  // the handler of routes that name their handler only by name.
  // Built on the first route that needs it: most repositories have none.
  std::unordered_map<std::string_view, size_t> first_by_name;
  bool first_by_name_built = false;
  auto handler_by_name = [&](std::string_view name) -> const Node* {
    if (!first_by_name_built) {
      first_by_name_built = true;
      for (size_t i = 0; i < graph.node_count(); ++i) {
        const Node& n = graph.node_at(i);
        if (n.label == NodeLabel::kFunction || n.label == NodeLabel::kMethod) {
          first_by_name.emplace(n.name, i);
        }
      }
    }
    auto it = first_by_name.find(name);
    return it == first_by_name.end() ? nullptr : &graph.node_at(it->second);
  };
  // Go Function and Method nodes by the name their qualified name ends with
  // ("F", "T.M"); built on the first handler that its own file lacks.
  std::unordered_map<std::string_view, std::vector<size_t>> go_names;
  bool go_names_built = false;
  auto go_by_name = [&](std::string_view name) -> const std::vector<size_t>& {
    static const std::vector<size_t> kNone;
    if (!go_names_built) {
      go_names_built = true;
      for (size_t i = 0; i < graph.node_count(); ++i) {
        const Node& n = graph.node_at(i);
        if (n.label != NodeLabel::kFunction && n.label != NodeLabel::kMethod) continue;
        std::string_view q = n.qualified_name;
        size_t at = q.rfind("::");
        if (at == std::string_view::npos || !q.substr(0, at).ends_with(".go")) continue;
        go_names[q.substr(at + 2)].push_back(i);
      }
    }
    auto it = go_names.find(name);
    return it == go_names.end() ? kNone : it->second;
  };
  for (const FileExtraction& fx : extractions) {
    for (const RouteRecord& route : fx.routes) {
      std::string handler;
      if (!route.handler_qualified_name.empty()) {
        handler = route.handler_qualified_name;
        if (!graph.find_by_qualified_name(handler)) {
          // A Go handler defined in another file of its package: bound only
          // when exactly one file of the folder defines the name.
          const Node* mate = nullptr;
          size_t mates = 0;
          std::string_view qn = route.handler_qualified_name;
          size_t name_at = qn.rfind("::");
          if (name_at == std::string_view::npos) continue;
          for (size_t i : go_by_name(qn.substr(name_at + 2))) {
            const Node& n = graph.node_at(i);
            if (same_go_package_name(qn, n.qualified_name)) {
              mate = &n;
              ++mates;
            }
          }
          if (mates != 1) continue;
          handler = mate->qualified_name;
        }
      } else if (!route.handler_name.empty()) {
        const Node* named = handler_by_name(route.handler_name);
        if (named == nullptr) continue;
        handler = named->qualified_name;
      } else {
        continue;
      }
      if (!graph.set_node_property(handler, "route_path", route.path)) continue;
      const Node& node = graph.node_at(*graph.find_by_qualified_name(handler));
      const std::string* present = node.properties.get("route_method");
      std::string methods;
      if (present == nullptr || present->empty()) {
        methods = route.method;
      } else if (route.method.empty() || present->find(route.method) != std::string::npos) {
        continue;
      } else {
        methods = *present + "," + route.method;
      }
      graph.set_node_property(handler, "route_method", std::move(methods));
    }
  }
}

}  // namespace vexlin
