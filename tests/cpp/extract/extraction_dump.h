// A readable, complete text form of a FileExtraction, so that tests can
// compare whole results (serial against parallel, run against run) and print
// a useful difference when they disagree.
#pragma once

#include <string>

#include "core/extract/file_extraction.h"
#include "core/graph/labels.h"

namespace vexlin::testing_util {

inline std::string dump(const FileExtraction& x) {
  std::string out;
  for (const Definition& d : x.definitions) {
    out += "def " + std::string(label_text(d.label)) + " " + d.name + " " + d.qualified_name + " " +
           std::to_string(d.line_start) + "-" + std::to_string(d.line_end) + "\n";
  }
  for (const CallSite& c : x.calls) {
    out += "call " + c.callee + " <- " + (c.caller ? *c.caller : std::string("(none)")) + "\n";
  }
  for (const ImportRecord& i : x.imports) {
    out += "import [" + i.source + "]";
    for (const std::string& n : i.names) out += " {" + n + "}";
    out += "\n";
  }
  for (const RouteRecord& r : x.routes) {
    out += "route " + r.method + " " + r.path + " qn=" + r.handler_qualified_name +
           " name=" + r.handler_name + "\n";
  }
  return out;
}

}  // namespace vexlin::testing_util
