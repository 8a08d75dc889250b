// Catalogue queries: questions about project databases as whole files. They
// read only entry counts (index_status, list_projects) or check every record
// once (get_graph_schema); delete_project removes a file without opening it.
#include "core/query/catalogue.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "core/base/text.h"
#include "core/store/store.h"

namespace vexlin {
namespace {

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The extension of a file name: the text after its last ".", none when the
// only "." is the first character (".grph" has none).
std::optional<std::string_view> extension_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::string join_path(const std::string& dir, std::string_view file_name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(file_name);
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<IndexStatus> index_status(const std::string& db_path) {
  IndexStatus status;
  if (!path_exists(db_path)) return status;
  VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
  VEXLIN_ASSIGN_OR_RETURN(status.node_count, store.node_count());
  VEXLIN_ASSIGN_OR_RETURN(status.edge_count, store.edge_count());
  status.indexed = status.node_count != 0;
  return status;
}

Result<std::vector<ProjectEntry>> list_projects(const std::string& cache_dir) {
  std::vector<ProjectEntry> out;
  if (!path_exists(cache_dir)) return out;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(cache_dir.c_str()));
  if (!dir) return EngineError::message(EngineError::os_error_text(errno));
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return EngineError::message(EngineError::os_error_text(errno));
      break;
    }
    std::string_view file_name = entry->d_name;
    if (file_name == "." || file_name == "..") continue;
    auto extension = extension_of(file_name);
    if (!extension || *extension != "grph") continue;  // byte-exact, so also valid UTF-8
    const std::string path = join_path(cache_dir, file_name);
    ProjectEntry project;
    project.db_path = lossy_utf8(path);
    project.name = lossy_utf8(file_name.substr(0, file_name.size() - extension->size() - 1));
    // Opened by its real bytes: the lossy text may name another file, and
    // open() would create it.
    if (auto store = Store::open(path); store.ok()) {
      auto nodes = store->node_count();
      auto edges = store->edge_count();
      project.node_count = nodes.ok() ? *nodes : 0;
      project.edge_count = edges.ok() ? *edges : 0;
    }
    out.push_back(std::move(project));
  }
  return out;
}

Result<bool> delete_project(const std::string& db_path) {
  if (!path_exists(db_path)) return false;
  if (::unlink(db_path.c_str()) != 0) {
    return EngineError::message(EngineError::os_error_text(errno));
  }
  return true;
}

// Labels and edge types are gathered from records read in place; the counts
// are those of the records read, which the scans check one by one exactly as
// decoding the full lists would.
Result<GraphSchema> get_graph_schema(const std::string& db_path) {
  VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());
  std::array<bool, kNodeLabelCount> label_seen{};
  std::array<bool, kEdgeTypeCount> type_seen{};
  VEXLIN_ASSIGN_OR_RETURN(uint64_t node_count, snapshot.scan_nodes([&](const NodeView& n) {
    label_seen[static_cast<size_t>(n.label)] = true;
    return true;
  }));
  VEXLIN_ASSIGN_OR_RETURN(uint64_t edge_count, snapshot.scan_edges([&](const EdgeView& e) {
    type_seen[static_cast<size_t>(e.edge_type)] = true;
    return true;
  }));
  GraphSchema schema;
  for (uint32_t i = 0; i < kNodeLabelCount; ++i) {
    if (label_seen[i]) schema.node_labels.emplace_back(label_text(static_cast<NodeLabel>(i)));
  }
  for (uint32_t i = 0; i < kEdgeTypeCount; ++i) {
    if (type_seen[i]) schema.edge_types.emplace_back(edge_type_constant(static_cast<EdgeType>(i)));
  }
  // Byte order of the texts, not declaration order.
  std::sort(schema.node_labels.begin(), schema.node_labels.end());
  std::sort(schema.edge_types.begin(), schema.edge_types.end());
  schema.node_count = node_count;
  schema.edge_count = edge_count;
  return schema;
}

}  // namespace vexlin
