#include "core/graph/project_name.h"

#include <vector>

#include "core/base/text.h"

namespace vexlin {

std::string project_name_from_path(std::string_view path) {
  // Walk the components from the end, skipping empty ones (repeated or
  // trailing separators) and ".". A ".." or running out means no file name.
  size_t end = path.size();
  while (end > 0) {
    size_t start = path.rfind('/', end - 1);
    start = (start == std::string_view::npos) ? 0 : start + 1;
    std::string_view comp = path.substr(start, end - start);
    if (comp.empty() || comp == ".") {
      if (start == 0) break;
      end = start - 1;
      continue;
    }
    if (comp == "..") break;
    return lossy_utf8(comp);
  }
  return lossy_utf8(path);
}

}  // namespace vexlin
