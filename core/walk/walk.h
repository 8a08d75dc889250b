// The repository walk: from a root path to the sorted list of source files,
// honouring ignore files and the directory and file filters of both modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/walk/source_file.h"

namespace vexlin {

// Errors are EngineError::Kind::kMessage with the walker's text, which names
// the path that failed. Nothing partial is returned.
Result<std::vector<SourceFile>> walk_repository(std::string_view root, bool fast,
                                                WalkLanguages languages = WalkLanguages::kEngine);

// The metadata of a walked file, read in its directory as the walk found it
// (fstatat: no path to resolve), for callers that compare stamps.
struct WalkedMetadata {
  bool read = false;  // false: it could not be read
  int64_t mtime_seconds = 0;
  int64_t size = 0;
};
// The same walk; metadata[i] belongs to the returned files[i].
Result<std::vector<SourceFile>> walk_repository(std::string_view root, bool fast,
                                                std::vector<WalkedMetadata>* metadata,
                                                WalkLanguages languages = WalkLanguages::kEngine);

// The filters, pure functions of their arguments.
bool keep_directory(std::string_view name, bool fast);
bool is_skipped_file(std::string_view path, bool fast);
std::optional<Language> detect_language(std::string_view path,
                                        WalkLanguages languages = WalkLanguages::kEngine);

}  // namespace vexlin
