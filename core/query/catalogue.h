// Questions about project databases as a whole.
#pragma once

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/query/records.h"

namespace vexlin {

// A missing file is "not indexed" and is not created.
Result<IndexStatus> index_status(const std::string& db_path);
// Operating-system failures are EngineError::Kind::kMessage with the OS text.
Result<std::vector<ProjectEntry>> list_projects(const std::string& cache_dir);
Result<bool> delete_project(const std::string& db_path);
Result<GraphSchema> get_graph_schema(const std::string& db_path);

}  // namespace vexlin
