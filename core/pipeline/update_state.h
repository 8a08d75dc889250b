// What an update keeps between runs, in a file beside the database
// ("<project>.upd" for "<project>.grph", so catalogue listings never see it).
//
// An update re-derives the whole graph from every file's extraction, so its
// answer is a full run's by construction; what it saves is reading and
// parsing the files that did not change. The state therefore holds:
//   * per file, in walk order: the walk's record, its stamp, and its
//     extraction, encoded (reused as bytes when the file did not change);
//   * the id of every node by qualified name, and the next free id, so that
//     unchanged nodes keep their ids and new ones never take an old one;
//   * the git HEAD and the co-change pairs read at it (git runs again only
//     when HEAD moved);
//   * the database it belongs to: the seal (length and hash) of the file the
//     run wrote. A database written by anything else (a full index) has
//     another seal, and the state is not used.
//
// The file ends with an XXH3-64 of everything before it; a file that does
// not match, is truncated, or is not ours is no state (the update rebuilds).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/enrich/git_history.h"
#include "core/extract/file_extraction.h"
#include "core/resolve/rule_set.h"
#include "core/store/store.h"
#include "core/walk/source_file.h"

namespace vexlin {

struct StateFile {
  SourceFile file;
  FileStamp stamp;
  std::string extraction;  // encode_extraction's bytes
};

struct UpdateState {
  bool fast = false;
  RuleSet rules = RuleSet::kEngine;  // whose extractions these are
  uint64_t db_covered = 0;           // the database's seal
  uint64_t db_hash = 0;
  // The database's LMDB bytes when a full write last left it compact (no
  // free pages); in-place updates carry it on, so growth is measured from it.
  uint64_t compact_covered = 0;
  std::string repo_path;  // as the run was given it
  std::string git_head;   // "" without history
  std::vector<CoChangePair> co_change;
  // Seconds since the epoch from which the pairs must be read again even
  // with HEAD unchanged (their oldest commit may leave git's one-year
  // window); UINT64_MAX when nothing can leave it.
  uint64_t co_change_expires = UINT64_MAX;
  uint64_t node_count = 0;  // of that database
  uint64_t edge_count = 0;
  uint64_t next_id = 1;
  std::vector<std::pair<std::string, uint64_t>> ids;  // qualified name, id; node order
  std::vector<StateFile> files;                       // walk order
};

// The state file of the database at db_path.
std::string update_state_path(std::string_view db_path);

std::string encode_extraction(const FileExtraction& fx);
Result<FileExtraction> decode_extraction(std::string_view bytes);

std::string encode_update_state(const UpdateState& state);
Result<UpdateState> decode_update_state(std::string_view bytes);

// Reads the state file: none when it is missing, is no regular file of this
// user that only this user can write, or fails to decode (the reason in
// *why).
std::optional<UpdateState> read_update_state(const std::string& path, std::string* why);

// Writes it under a private name and renames it into place; durably unless
// sync is false (beside a database marked unsynced: core/store/unsynced.h).
Status write_update_state(const std::string& path, const UpdateState& state, bool sync = true);

}  // namespace vexlin
