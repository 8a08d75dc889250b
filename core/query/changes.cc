// Change detection: which source files of a repository differ from the
// stamps the last index run stored. The repository is walked as a full-mode
// index run of the database's rules would walk it, and each walked file's stamp is compared with
// the stored one: no stamp is "added", a different one "modified", unreadable metadata "deleted".
// Files are never opened.
//
// Files that were indexed but that the walk no longer finds are reported as
// "deleted" too: the project's stored stamps are listed (one prefix scan) and
// every stamped path the walk did not return is added to the answer, which
// is then put back in rel_path byte order (the walk's own order). The stamps
// are read in that one scan too: the walk returns files in the same order,
// so the two lists are merged instead of looked up file by file.
#include <algorithm>

#include "core/graph/project_name.h"
#include "core/query/file_stamp.h"
#include "core/query/queries.h"
#include "core/resolve/rule_set.h"
#include "core/walk/walk.h"

namespace vexlin {

Result<std::vector<FileChange>> detect_changes(const std::string& db_path,
                                               std::string_view repo_path) {
  VEXLIN_ASSIGN_OR_RETURN(Store store, Store::open(db_path));
  const std::string project = project_name_from_path(repo_path);
  // A database of the product's rules was walked with its languages.
  VEXLIN_ASSIGN_OR_RETURN(std::optional<std::string> rules, store.rule_set());
  const WalkLanguages languages = rules && parse_rule_set(*rules) == RuleSet::kProduct
                                      ? WalkLanguages::kProduct
                                      : WalkLanguages::kEngine;
  std::vector<WalkedMetadata> metadata;
  VEXLIN_ASSIGN_OR_RETURN(std::vector<SourceFile> files,
                          walk_repository(repo_path, false, &metadata, languages));
  // Both lists are in rel_path byte order, so one merge pairs them: a scan
  // instead of a lookup per file.
  VEXLIN_ASSIGN_OR_RETURN(std::vector<FileStampEntry> stored, store.list_file_hashes(project));

  std::vector<FileChange> changes;
  std::vector<char> seen(stored.size(), 0);
  size_t j = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const SourceFile& file = files[i];
    // Two walked files can share a rel_path (bytes lost to U+FFFD): both are
    // compared with the same stored stamp, so j stays on a match.
    while (j < stored.size() && stored[j].rel_path < file.rel_path) ++j;
    const bool known = j < stored.size() && stored[j].rel_path == file.rel_path;
    if (known) seen[j] = 1;
    std::optional<FileStamp> current = walked_file_stamp(metadata[i]);
    if (!current) {
      changes.push_back({file.rel_path, "deleted"});
    } else if (!known) {
      changes.push_back({file.rel_path, "added"});
    } else if (stored[j].stamp != *current) {
      changes.push_back({file.rel_path, "modified"});
    }
  }

  // Paths appear once each: stored paths the walk found were judged above.
  const size_t walked_count = changes.size();
  for (size_t k = 0; k < stored.size(); ++k) {
    if (!seen[k]) changes.push_back({std::move(stored[k].rel_path), "deleted"});
  }
  if (changes.size() > walked_count) {
    std::sort(changes.begin(), changes.end(),
              [](const FileChange& a, const FileChange& b) { return a.path < b.path; });
  }
  return changes;
}

}  // namespace vexlin
