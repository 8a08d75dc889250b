// The architecture overview: one pass over all nodes, deriving languages,
// directories and a short file list from the nodes' stored file paths. File
// nodes carry the walk path and definitions the root-relative path, so a
// directory can appear in both forms; both are kept, as stored.
#include <algorithm>
#include <set>

#include "core/query/path_parts.h"
#include "core/query/queries.h"

namespace vexlin {
namespace {

constexpr size_t kTopFileCount = 20;

// Only the four extensions an index run parses name a language.
std::optional<std::string_view> language_of_extension(std::string_view extension) {
  if (extension == "py") return "Python";
  if (extension == "js") return "JavaScript";
  if (extension == "ts" || extension == "tsx") return "TypeScript";
  return std::nullopt;
}

}  // namespace

Result<Architecture> get_architecture(Store& store, std::string_view project) {
  VEXLIN_ASSIGN_OR_RETURN(std::vector<Node> nodes, store.all_nodes());
  VEXLIN_ASSIGN_OR_RETURN(std::vector<Edge> edges, store.all_edges());

  // std::set orders std::string by bytes (char_traits compares as unsigned).
  std::set<std::string_view> languages;
  std::set<std::string_view> packages;
  std::vector<std::string_view> files;
  for (const Node& node : nodes) {
    if (!node.file_path) continue;
    const std::string_view path = *node.file_path;
    if (std::optional<std::string_view> extension = path_extension(path)) {
      if (std::optional<std::string_view> language = language_of_extension(*extension)) {
        languages.insert(*language);
      }
    }
    if (node.label == NodeLabel::kFile) files.push_back(path);
    std::optional<std::string_view> parent = path_parent(path);
    if (parent && !parent->empty()) packages.insert(*parent);
  }

  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  if (files.size() > kTopFileCount) files.resize(kTopFileCount);

  Architecture architecture;
  architecture.project_name = std::string(project);
  architecture.languages.assign(languages.begin(), languages.end());
  architecture.top_files.assign(files.begin(), files.end());
  architecture.packages.assign(packages.begin(), packages.end());
  architecture.summary =
      std::to_string(nodes.size()) + " nodes, " + std::to_string(edges.size()) + " edges";
  return architecture;
}

}  // namespace vexlin
