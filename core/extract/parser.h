// Parsing one source text into a tree-sitter tree, with a time budget so that
// no file can hold a worker forever. Each call creates and drops its own
// parser, so it may run on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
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

// The parse time an index run lets its files spend beyond each one's own
// share, shared by all its workers (every member is thread-safe). A file that
// needs more than its share borrows from here in small slices; a file that
// cannot borrow is given up. So one slow file costs at most its share plus
// kMostBorrowedPerFile, and any number of them together at most their shares
// plus the pool, however many there are (each plus the parser's interval
// between two looks at the clock).
class ParseAllowance {
 public:
  static constexpr std::chrono::milliseconds kPool{4000};
  static constexpr std::chrono::milliseconds kMostBorrowedPerFile{1000};
  static constexpr std::chrono::milliseconds kSlice{50};

  explicit ParseAllowance(std::chrono::nanoseconds pool = kPool) : left_ns_(pool.count()) {}
  // Takes one slice; false once the pool is spent.
  bool borrow_slice();
  // Charges time a file spent past its share and its loans: the parser
  // looks at the clock only every hundred operations, and where one
  // operation scans far ahead that is a long stretch. Leaves the pool spent
  // rather than below zero.
  void charge(std::chrono::nanoseconds overrun);

 private:
  std::atomic<int64_t> left_ns_;
};

// A file's own share of parse time, in CPU time of the parsing thread:
// 250 ms plus 1 ms per KB. Why these figures: bench/extract.md.
std::chrono::nanoseconds own_parse_share(size_t bytes);

// The largest text the parser addresses (its offsets are 32 bits).
inline constexpr uint64_t kMaxParseBytes = UINT32_MAX - 1;

// Parses text as an index run does: within the file's own share of time,
// then borrowing from allowance. No tree (nullopt), and no error, when the
// text is larger than kMaxParseBytes or the time runs out: the file is then
// indexed without its contents. Other failures are the ParseErrors of
// parse_source.
Result<std::optional<TreePtr>> parse_source_bounded(std::string_view text, Language language,
                                                    ParseAllowance& allowance);

}  // namespace vexlin
