// Syntax extraction of one file, and the parallel read-and-extract stage of
// an index run.
#pragma once

#include <tree_sitter/api.h>

#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/extract/file_extraction.h"
#include "core/walk/source_file.h"

namespace vexlin {

// Parses text (already checked to be UTF-8) and runs the extraction pass.
Result<FileExtraction> extract_file(std::string_view text, std::string_view rel_path,
                                    std::string_view project, Language language);

// Reads every file (by fs_path) and extracts it on the process-wide worker
// pool. Outcomes are in the order of files, whatever the scheduling. A file
// that cannot be read is an IoError with the OS text; invalid UTF-8 is read
// lossily (see read_source_file). A file too large to parse, or that runs
// out of parse time (see ParseAllowance: one allowance per call), gives an
// empty extraction.
//
// hook, when given, is called on the worker after the pass with the file's
// tree and text, and may add to the file's extraction (the product's rules
// read more of each file than the pass does).
using ExtractionHook = void (*)(TSNode root, std::string_view source, const SourceFile& file,
                                std::string_view project, FileExtraction& fx);
std::vector<Result<FileExtraction>> read_and_extract_all(const std::vector<SourceFile>& files,
                                                         std::string_view project,
                                                         ExtractionHook hook = nullptr);

}  // namespace vexlin
