// Reading one source file for extraction: the whole content, as UTF-8 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace vexlin {

// Opens fs_path without following a final symbolic link and without blocking
// (a FIFO never stalls a worker), checks that it is a regular file, and reads
// it to the end. Content that is not UTF-8 is read lossily: every maximal
// invalid sequence becomes U+FFFD, and line breaks stay where they were.
// Errors are IoErrors: the OS text for a failed open or read, and "not a
// regular file" for anything else found at the path.
Result<std::string> read_source_file(const std::string& fs_path);

// The same read for a file that is of no use above max_bytes: none (nullopt)
// when it is larger, found by its size before it is read.
Result<std::optional<std::string>> read_source_file_up_to(const std::string& fs_path,
                                                          uint64_t max_bytes);

}  // namespace vexlin
