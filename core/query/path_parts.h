// Pieces of stored file paths, taken the way a path library does rather than
// by plain string search: the final component ignores trailing separators and
// "." components, so "src/app/" names "app" and "src/./a.py" has parent "src".
// Used for the language of a snippet and the languages and packages of the
// architecture overview.
#pragma once

#include <optional>
#include <string_view>

namespace vexlin {

// Text after the last "." of the final component. None when there is no
// final component (empty path, "/", ".."), no dot, or the only dot is the
// component's first character (".py"). "a." gives the empty text.
std::optional<std::string_view> path_extension(std::string_view path);

// The path without its final component, trailing separators and "."
// components trimmed; "/" for a file at the root ("/main.py"), the empty text
// for a lone relative name ("main.py"). None when there is no final component
// to remove ("", "/").
std::optional<std::string_view> path_parent(std::string_view path);

}  // namespace vexlin
