// The project-name rule shared by indexing and change detection: the last
// component of the repository path, ignoring trailing separators and "."
// components; the whole path text when there is no such component (the root,
// or a last component of "..").
#pragma once

#include <string>
#include <string_view>

namespace vexlin {

std::string project_name_from_path(std::string_view path);

}  // namespace vexlin
