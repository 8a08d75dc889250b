// The walk's fixed tables: the directory names pruned in every mode and in
// the fast mode, the file-name tests of the file filter, and the language
// table. The functions themselves are declared in walk.h; the lists are
// exposed here so that tests can check them as data.
#pragma once

#include <span>
#include <string_view>

namespace vexlin {

// Dependency, build, cache and tooling directories, pruned in both modes.
std::span<const std::string_view> always_pruned_directories();
// Tests, documentation, generated and other non-core trees, fast mode only.
std::span<const std::string_view> fast_pruned_directories();

// The last component of a '/'-separated path the way a path library sees it:
// trailing '/' and "." components are skipped; "", "/", "." and a path
// ending in ".." have none (an empty view).
std::string_view file_name_of(std::string_view path);

}  // namespace vexlin
