// Parsing one source text into a tree-sitter tree, with a time budget so that
// no file can hold a worker forever. Each call creates and drops its own
// parser, so it may run on any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "core/base/result.h"
#include "core/extract/ts_handles.h"
#include "core/walk/source_file.h"

namespace vexlin {

// Parses text with the grammar of language. Errors: ParseError with the
// parser's message when the grammar cannot be set, "tree-sitter returned None"
// when no tree comes back, and "timed out parsing {rel_path}" when the budget
// (10 s plus 1 s per 100 KB of text, in CPU time of the calling thread) runs
// out.
Result<TreePtr> parse_source(std::string_view text, Language language, std::string_view rel_path);

// The same with an explicit budget (tests use a tiny one).
Result<TreePtr> parse_source_within(std::string_view text, Language language,
                                    std::string_view rel_path, std::chrono::nanoseconds budget);

}  // namespace vexlin
