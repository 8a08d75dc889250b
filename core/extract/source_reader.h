// Reading one source file for extraction: the whole content, as UTF-8 text.
#pragma once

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

}  // namespace vexlin
