#include "core/query/path_parts.h"

namespace vexlin {
namespace {

// Drops trailing "/" and "/." so the text ends in the last real component;
// a leading "/" and a leading "." alone are kept, as they are components.
std::string_view trim_trailing(std::string_view path) {
  while (path.size() > 1) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  return path;
}

struct Split {
  std::string_view head;  // everything before the final component
  std::string_view last;  // the final component; empty when there is none
};

Split split_last(std::string_view path) {
  path = trim_trailing(path);
  if (path.empty() || path == "/") return {path, {}};
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    // A lone "." is the current directory, not a file name.
    if (path == ".") return {path, {}};
    return {{}, path};
  }
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view path) {
  std::string_view last = split_last(path).last;
  if (last.empty() || last == "..") return std::nullopt;
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

std::optional<std::string_view> path_parent(std::string_view path) {
  Split split = split_last(path);
  if (split.last.empty()) {
    // A lone "." is a relative name like any other: its parent is empty.
    if (split.head == ".") return std::string_view();
    return std::nullopt;
  }
  // "src/app/" -> "src/app", "./" -> ".", "/" stays.
  return trim_trailing(split.head);
}

}  // namespace vexlin
