// The JSON document of every Python function's result. Keys are written in
// the records' declared order; callers parse these texts, so names, order and
// nesting are part of the module's interface.
#pragma once

#include <string>
#include <vector>

#include "bindings/json_writer.h"
#include "core/graph/node.h"
#include "core/pipeline/index_result.h"
#include "core/query/records.h"

namespace vexlin {

void write_properties(JsonWriter& w, const PropertyMap& props);
void write_node(JsonWriter& w, const Node& node);
void write_edge(JsonWriter& w, const Edge& edge);
void write_trace_step(JsonWriter& w, const TraceStep& step);
// The fields of an index run's result, inside an object the caller opened
// (an update's document starts with the same ones).
void write_index_result_fields(JsonWriter& w, const IndexResult& result);

std::string render_nodes(const std::vector<Node>& nodes);
std::string render_trace(const std::vector<TraceStep>& steps);
std::string render_index_result(const IndexResult& result);
std::string render_index_status(const IndexStatus& status);
std::string render_projects(const std::vector<ProjectEntry>& projects);
std::string render_schema(const GraphSchema& schema);
std::string render_architecture(const Architecture& arch);
std::string render_snippet(const Snippet& snippet);
std::string render_code_hits(const std::vector<CodeHit>& hits);
std::string render_file_changes(const std::vector<FileChange>& changes);

}  // namespace vexlin
