#include "core/pipeline/route_properties.h"

#include <string>
#include <string_view>
#include <unordered_map>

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
  for (const FileExtraction& fx : extractions) {
    for (const RouteRecord& route : fx.routes) {
      std::string handler;
      if (!route.handler_qualified_name.empty()) {
        handler = route.handler_qualified_name;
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
