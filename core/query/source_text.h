// Source text for the queries that show code (snippets, fan bodies): where a
// node's file lies on disk, reading it whole as UTF-8, and cutting it into
// lines. Nodes store paths in two forms (File nodes the walk path, definitions
// the root-relative path), so every reader goes through join_repo_path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace vexlin {

// repo_path, a "/" unless repo_path is empty or already ends with one, then
// file_path; an absolute file_path (leading "/") is returned alone.
std::string join_repo_path(std::string_view repo_path, std::string_view file_path);

// The whole file as valid UTF-8, invalid sequences replaced by U+FFFD as
// the index run read them. Failures are IoErrors: the operating system's
// text for open/read errors, "not a regular file" for anything else.
Result<std::string> read_utf8_file(const std::string& path);

// Lines split after every "\n", the "\n" and a "\r" right before it removed;
// a final line break does not start an empty last line. The views point into
// text.
std::vector<std::string_view> split_source_lines(std::string_view text);

// lines[first, end) joined by "\n". Requires first <= end <= lines.size().
std::string join_lines(const std::vector<std::string_view>& lines, size_t first, size_t end);

}  // namespace vexlin
