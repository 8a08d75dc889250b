// The cheap stamp by which change detection tells whether a file differs from
// what was indexed: modification time in whole seconds and size. An index run
// must compute the stamps it stores the same way, so this is the one place
// that does it.
#pragma once

#include <optional>
#include <string>

#include "core/store/store.h"
#include "core/walk/walk.h"

namespace vexlin {

// The stamp of the file at fs_path (the exact operating-system bytes),
// following symbolic links. None when its metadata cannot be read. A
// modification time before the epoch counts as 0.
std::optional<FileStamp> read_file_stamp(const std::string& fs_path);

// The stamp of metadata the walk read (walk_repository's metadata); none
// when it could not be read. The same rule as read_file_stamp.
std::optional<FileStamp> walked_file_stamp(const WalkedMetadata& metadata);

}  // namespace vexlin
