// Change detection: which source files of a repository differ from the
// stamps the last index run stored. The repository is walked as a full-mode
// index run would walk it, and each walked file's stamp is compared with the
// stored one: no stamp is "added", a different one "modified", unreadable
// metadata "deleted". Files are never opened.
//
// Files that were indexed but that the walk no longer finds are reported as
// "deleted" too: the project's stored stamps are listed (one prefix scan) and
// every stamped path the walk did not return is added to the answer, which
// is then put back in rel_path byte order (the walk's own order).
#include <algorithm>
#include <unordered_set>

#include "core/graph/project_name.h"
#include "core/query/file_stamp.h"
#include "core/query/queries.h"
#include "core/walk/walk.h"

namespace vexlin {

Result<std::vector<FileChange>> detect_changes(const std::string& db_path,
                                               std::string_view repo_path) {
  VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
  const std::string project = project_name_from_path(repo_path);
  VEXLIN_ASSIGN_OR_RETURN(std::vector<SourceFile> files, walk_repository(repo_path, false));

  std::vector<FileChange> changes;
  for (const SourceFile& file : files) {
    std::optional<FileStamp> current = read_file_stamp(file.fs_path);
    if (!current) {
      changes.push_back({file.rel_path, "deleted"});
      continue;
    }
    VEXLIN_ASSIGN_OR_RETURN(std::optional<FileStamp> stored,
                            store.get_file_hash(project, file.rel_path));
    if (!stored) {
      changes.push_back({file.rel_path, "added"});
    } else if (*stored != *current) {
      changes.push_back({file.rel_path, "modified"});
    }
  }

  VEXLIN_ASSIGN_OR_RETURN(std::vector<FileStampEntry> stored_entries,
                          store.list_file_hashes(project));

  // Paths appear once each: stored paths the walk found were judged above.
  std::unordered_set<std::string_view> walked;
  walked.reserve(files.size());
  for (const SourceFile& file : files) walked.insert(file.rel_path);
  const size_t walked_count = changes.size();
  for (FileStampEntry& entry : stored_entries) {
    if (!walked.contains(entry.rel_path)) changes.push_back({std::move(entry.rel_path), "deleted"});
  }
  if (changes.size() > walked_count) {
    std::sort(changes.begin(), changes.end(),
              [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  }
  return changes;
}

}  // namespace vexlin
