/*
 * Turns query and index records into JSON text with JsonWriter. The write_ functions emit one
 * value into a writer the caller owns, so they nest: write_trace_step writes a node and an edge,
 * and both of those write a properties object. The render_ functions create a writer, emit one
 * object or array, and return the finished text with take(). Every begin_object and begin_array
 * here is closed before take(), and every key is followed by exactly one value.
 */
#include "bindings/documents.h"

namespace vexlin {
// Writes a flat object of string values in the map's iteration order; an empty map gives {}.
void write_properties(JsonWriter& w, const PropertyMap& props) {
  w.begin_object();
  for (const auto& [k, v] : props) {
    w.key(k);
    w.string(v);
  }
  w.end_object();
}

namespace {

// An empty list gives [].
void write_strings(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

// Calls write_one once per item inside a single top-level array; it accepts both the free write_
// functions and inline lambdas.
template <class T, class Fn>
std::string render_array(const std::vector<T>& items, Fn write_one) {
  JsonWriter w;
  w.begin_array();
  for (const auto& item : items) write_one(w, item);
  w.end_array();
  return w.take();
}

}  // namespace

// A node without a file path gets file_path: null, not a missing key.
void write_node(JsonWriter& w, const Node& node) {
  w.begin_object();
  w.key("id");
  w.unsigned_int(node.id);
  w.key("label");
  w.string(label_text(node.label));
  w.key("name");
  w.string(node.name);
  w.key("qualified_name");
  w.string(node.qualified_name);
  w.key("file_path");
  w.optional_string(node.file_path);
  w.key("line_start");
  w.unsigned_int(node.line_start);
  w.key("line_end");
  w.unsigned_int(node.line_end);
  w.key("properties");
  write_properties(w, node.properties);
  w.end_object();
}

// A missing confidence is written as null; the type is given by its name.
void write_edge(JsonWriter& w, const Edge& edge) {
  w.begin_object();
  w.key("source_id");
  w.unsigned_int(edge.source_id);
  w.key("target_id");
  w.unsigned_int(edge.target_id);
  w.key("edge_type");
  w.string(edge_type_name(edge.edge_type));
  w.key("confidence");
  w.optional_floating(edge.confidence);
  w.key("properties");
  write_properties(w, edge.properties);
  w.end_object();
}

// The edge key is always present, holding null when the step has no edge, whereas body is left out
// entirely when absent.
void write_trace_step(JsonWriter& w, const TraceStep& step) {
  w.begin_object();
  w.key("node");
  write_node(w, step.node);
  w.key("edge");
  if (step.edge) {
    write_edge(w, *step.edge);
  } else {
    w.null();
  }
  w.key("depth");
  w.unsigned_int(step.depth);
  if (step.body) {
    w.key("body");
    w.string(*step.body);
  }
  w.end_object();
}

std::string render_nodes(const std::vector<Node>& nodes) { return render_array(nodes, write_node); }

std::string render_trace(const std::vector<TraceStep>& steps) {
  return render_array(steps, write_trace_step);
}

// Writes keys only, with no braces; render_index_result supplies the enclosing object.
void write_index_result_fields(JsonWriter& w, const IndexResult& r) {
  w.key("project_name");
  w.string(r.project_name);
  w.key("node_count");
  w.unsigned_int(r.node_count);
  w.key("edge_count");
  w.unsigned_int(r.edge_count);
  w.key("elapsed_ms");
  w.unsigned_int(r.elapsed_ms);
}

std::string render_index_result(const IndexResult& r) {
  JsonWriter w;
  w.begin_object();
  write_index_result_fields(w, r);
  w.end_object();
  return w.take();
}

// project_name may be null.
std::string render_index_status(const IndexStatus& s) {
  JsonWriter w;
  w.begin_object();
  w.key("indexed");
  w.boolean(s.indexed);
  w.key("project_name");
  w.optional_string(s.project_name);
  w.key("node_count");
  w.unsigned_int(s.node_count);
  w.key("edge_count");
  w.unsigned_int(s.edge_count);
  w.end_object();
  return w.take();
}

std::string render_projects(const std::vector<ProjectEntry>& projects) {
  return render_array(projects, [](JsonWriter& w, const ProjectEntry& p) {
    w.begin_object();
    w.key("name");
    w.string(p.name);
    w.key("db_path");
    w.string(p.db_path);
    w.key("node_count");
    w.unsigned_int(p.node_count);
    w.key("edge_count");
    w.unsigned_int(p.edge_count);
    w.end_object();
  });
}

std::string render_schema(const GraphSchema& s) {
  JsonWriter w;
  w.begin_object();
  w.key("node_labels");
  write_strings(w, s.node_labels);
  w.key("edge_types");
  write_strings(w, s.edge_types);
  w.key("node_count");
  w.unsigned_int(s.node_count);
  w.key("edge_count");
  w.unsigned_int(s.edge_count);
  w.end_object();
  return w.take();
}

std::string render_architecture(const Architecture& a) {
  JsonWriter w;
  w.begin_object();
  w.key("project_name");
  w.string(a.project_name);
  w.key("languages");
  write_strings(w, a.languages);
  w.key("top_files");
  write_strings(w, a.top_files);
  w.key("entry_points");
  write_strings(w, a.entry_points);
  w.key("packages");
  write_strings(w, a.packages);
  w.key("summary");
  w.string(a.summary);
  w.end_object();
  return w.take();
}

std::string render_snippet(const Snippet& s) {
  JsonWriter w;
  w.begin_object();
  w.key("qualified_name");
  w.string(s.qualified_name);
  w.key("file_path");
  w.string(s.file_path);
  w.key("line_start");
  w.unsigned_int(s.line_start);
  w.key("line_end");
  w.unsigned_int(s.line_end);
  w.key("content");
  w.string(s.content);
  w.key("language");
  w.string(s.language);
  w.end_object();
  return w.take();
}

// score is written as a floating-point number, and enclosing_function is null when absent.
std::string render_code_hits(const std::vector<CodeHit>& hits) {
  return render_array(hits, [](JsonWriter& w, const CodeHit& h) {
    w.begin_object();
    w.key("file_path");
    w.string(h.file_path);
    w.key("line");
    w.unsigned_int(h.line);
    w.key("content");
    w.string(h.content);
    w.key("enclosing_function");
    w.optional_string(h.enclosing_function);
    w.key("score");
    w.floating(h.score);
    w.end_object();
  });
}

std::string render_file_changes(const std::vector<FileChange>& changes) {
  return render_array(changes, [](JsonWriter& w, const FileChange& c) {
    w.begin_object();
    w.key("path");
    w.string(c.path);
    w.key("change_type");
    w.string(c.change_type);
    w.end_object();
  });
}

}  // namespace vexlin
