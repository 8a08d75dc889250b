#include "core/walk/walk.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/walk/filters.h"
#include "core/walk/tree_walk.h"

namespace vexlin {

Result<std::vector<SourceFile>> walk_repository(std::string_view root, bool fast) {
  std::vector<SourceFile> files;
  // Paths keep the root exactly as the caller wrote it.
  std::string prefix(root);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';

  TreeWalkOptions options;
  options.keep_directory = [fast](std::string_view name) { return keep_directory(name, fast); };
  options.on_file = [&](std::string_view rel) {
    std::string_view name = file_name_of(rel);
    if (is_skipped_file(name, fast)) return;
    std::optional<Language> language = detect_language(name);
    if (!language) return;
    SourceFile f;
    f.fs_path = prefix;
    f.fs_path += rel;
    f.path = lossy_utf8(f.fs_path);
    f.rel_path = lossy_utf8(rel);
    f.language = *language;
    files.push_back(std::move(f));
  };
  VEXLIN_TRY_STATUS(walk_tree(root, options));

  // rel_path order. Distinct files can share a rel_path once invalid bytes
  // became U+FFFD; their exact bytes break the tie so the order never
  // depends on the directory listing.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    if (a.rel_path != b.rel_path) return a.rel_path < b.rel_path;
    return a.fs_path < b.fs_path;
  });
  return files;
}

}  // namespace vexlin
