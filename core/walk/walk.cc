#include "core/walk/walk.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/base/text.h"
#include "core/walk/filters.h"
#include "core/walk/tree_walk.h"

namespace vexlin {

Result<std::vector<SourceFile>> walk_repository(std::string_view root, bool fast,
                                                WalkLanguages languages) {
  return walk_repository(root, fast, nullptr, languages);
}

Result<std::vector<SourceFile>> walk_repository(std::string_view root, bool fast,
                                                std::vector<WalkedMetadata>* metadata,
                                                WalkLanguages languages) {
  std::vector<SourceFile> files;
  std::vector<WalkedMetadata> found;
  // Paths keep the root exactly as the caller wrote it.
  std::string prefix(root);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';

  TreeWalkOptions options;
  options.keep_directory = [fast](std::string_view name) { return keep_directory(name, fast); };
  auto take = [&](std::string_view rel) -> bool {
    std::string_view name = file_name_of(rel);
    if (is_skipped_file(name, fast)) return false;
    std::optional<Language> language = detect_language(name, languages);
    if (!language) return false;
    SourceFile f;
    f.fs_path = prefix;
    f.fs_path += rel;
    f.path = lossy_utf8(f.fs_path);
    f.rel_path = lossy_utf8(rel);
    f.language = *language;
    files.push_back(std::move(f));
    return true;
  };
  if (metadata != nullptr) {
    options.on_file_at = [&](std::string_view rel, int dir_fd, const char* name) {
      if (!take(rel)) return;
      struct stat st;
      WalkedMetadata& m = found.emplace_back();
      // Followed like stat(2) follows the whole path; the walk only reports
      // regular files, so there is no link to follow here.
      if (::fstatat(dir_fd, name, &st, 0) == 0) {
        m.read = true;
        m.mtime_seconds = st.st_mtim.tv_sec;
        m.size = st.st_size;
      }
    };
  } else {
    options.on_file = [&](std::string_view rel) { (void)take(rel); };
  }
  VEXLIN_TRY_STATUS(walk_tree(root, options));

  // rel_path order. Distinct files can share a rel_path once invalid bytes
  // became U+FFFD; their exact bytes break the tie so the order never
  // depends on the directory listing.
  auto before = [](const SourceFile& a, const SourceFile& b) {
    if (a.rel_path != b.rel_path) return a.rel_path < b.rel_path;
    return a.fs_path < b.fs_path;
  };
  if (metadata == nullptr) {
    std::sort(files.begin(), files.end(), before);
    return files;
  }
  std::vector<uint32_t> order(files.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return before(files[a], files[b]); });
  std::vector<SourceFile> sorted;
  sorted.reserve(files.size());
  metadata->clear();
  metadata->reserve(files.size());
  for (uint32_t i : order) {
    sorted.push_back(std::move(files[i]));
    metadata->push_back(found[i]);
  }
  return sorted;
}

}  // namespace vexlin
