/*
 * Builds the containment tree. add_project_structure adds the Project node first, then a File node
 * per file. FolderBuilder::ensure returns the qualified name of each file's container, creating
 * any missing Folder node and, recursively, its parents. The CONTAINS_FILE edge then links the
 * container's id to the file. The builder's set of created names keeps each Folder node unique
 * across files.
 */
#include "core/pipeline/structure.h"

#include <unordered_set>

namespace vexlin {
namespace {

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A path ending in '/' has an empty tail, so the whole path is returned instead.
  return tail.empty() ? path : tail;
}

std::string_view parent_dir(std::string_view path) {
  size_t slash = path.rfind('/');
  // A path without a slash lies at the root: its parent is "", which ensure maps to the project.
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Builds Folder nodes on demand, each once, with the containment chain up to
// the Project node.
class FolderBuilder {
 public:
  FolderBuilder(CodeGraph& graph, std::string_view project) : graph_(graph), project_(project) {}

  // The qualified name of the container of directory dir ("" is the project).
  std::string ensure(std::string_view dir) {
    if (dir.empty()) return std::string(project_);
    std::string q;
    q.append(project_).append("::__folder__::").append(dir);
    if (created_.count(q)) return q;
    uint64_t id = graph_.add_node(
        make_node(NodeLabel::kFolder, std::string(last_component(dir)), q, std::nullopt, 0, 0));
    // The folder's node is added before its parent's, so for "a/b" the nodes come as a/b then a;
    // the edge is added once the parent exists.
    created_.insert(q);
    std::string parent = ensure(parent_dir(dir));
    if (auto pos = graph_.find_by_qualified_name(parent)) {
      graph_.add_edge(structural_edge(graph_.node_at(*pos).id, id, EdgeType::kContainsFolder));
    }
    return q;
  }

 private:
  CodeGraph& graph_;
  // A view: the caller's project string must outlive the builder.
  std::string_view project_;
  std::unordered_set<std::string> created_;
};

}  // namespace

std::string file_qualified_name(std::string_view project, std::string_view rel_path) {
  std::string q;
  // 12 is the two characters of "::" plus the ten of "::__file__".
  q.reserve(project.size() + rel_path.size() + 12);
  q.append(project).append("::").append(rel_path).append("::__file__");
  return q;
}

Edge structural_edge(uint64_t source, uint64_t target, EdgeType type) {
  Edge e;
  e.source_id = source;
  e.target_id = target;
  e.edge_type = type;
  return e;
}

std::optional<uint64_t> node_id(const CodeGraph& graph, std::string_view qualified_name) {
  auto pos = graph.find_by_qualified_name(qualified_name);
  if (!pos) return std::nullopt;
  return graph.node_at(*pos).id;
}

void add_project_structure(CodeGraph& graph, std::string_view project,
                           const std::vector<SourceFile>& files) {
  const std::string project_name(project);
  // The Project node's qualified name is the bare project name, which is what ensure("") returns.
  graph.add_node(make_node(NodeLabel::kProject, project_name, project_name, std::nullopt, 0, 0));
  FolderBuilder folders(graph, project);
  for (const SourceFile& f : files) {
    uint64_t file_id =
        graph.add_node(make_node(NodeLabel::kFile, std::string(last_component(f.rel_path)),
                                 file_qualified_name(project, f.rel_path), f.path, 0, 0));
    std::string container = folders.ensure(parent_dir(f.rel_path));
    if (auto cid = node_id(graph, container)) {
      graph.add_edge(structural_edge(*cid, file_id, EdgeType::kContainsFile));
    }
  }
}

}  // namespace vexlin
