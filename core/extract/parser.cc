#include "core/extract/parser.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "core/extract/language_spec.h"

namespace vexlin {
namespace {

// The budget counts the CPU time of the parsing thread, not wall time: on a
// loaded machine (other processes, all workers busy) a wall-clock budget fails
// files that would parse, and which files fail would depend on the load.
std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Generous enough that only a pathological input can exhaust it, small enough
// that a run never hangs.
std::chrono::nanoseconds parse_budget(size_t bytes) {
  return std::chrono::seconds(10) + std::chrono::milliseconds(bytes / 100);  // 1 s per 100 KB
}

struct ParseBudget {
  std::chrono::nanoseconds deadline;  // in thread CPU time
  bool timed_out = false;
  uint32_t calls = 0;
};

// Called by the parser about every hundred operations; true cancels. Reading
// a thread's CPU clock is a system call, which at every call took a few
// percent of all parsing time; every sixteenth call still checks the clock
// many times a millisecond.
bool over_budget(TSParseState* state) {
  auto* budget = static_cast<ParseBudget*>(state->payload);
  if ((budget->calls++ & 15u) != 0) return false;
  if (thread_cpu_time() < budget->deadline) return false;
  budget->timed_out = true;
  return true;
}

struct SourceText {
  const char* data;
  uint32_t size;
};

const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  auto* text = static_cast<SourceText*>(payload);
  if (byte_index >= text->size) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = text->size - byte_index;
  return text->data + byte_index;
}

// The bounded parse of an index run: free up to own_deadline, then in
// slices borrowed from the run's allowance, never past hard_deadline.
struct SharedBudget {
  std::chrono::nanoseconds lease_end;      // in thread CPU time
  std::chrono::nanoseconds hard_deadline;  // own share plus the most one file may borrow
  ParseAllowance* allowance;
  bool timed_out = false;
  std::chrono::steady_clock::time_point next_check{};
};

// Called every hundred parser operations. Where the grammar's scanner has
// gone quadratic one operation can take a millisecond, so counting calls
// would let a file run far past its time; the monotonic clock is read
// without a system call, and the thread's CPU clock (a system call) only
// every few milliseconds of it.
bool over_shared_budget(TSParseState* state) {
  auto* budget = static_cast<SharedBudget*>(state->payload);
  const auto wall = std::chrono::steady_clock::now();
  if (wall < budget->next_check) return false;
  budget->next_check = wall + std::chrono::milliseconds(5);
  const std::chrono::nanoseconds now = thread_cpu_time();
  // Every slice the parse ran into since the last look is paid for.
  while (now >= budget->lease_end) {
    if (now >= budget->hard_deadline || !budget->allowance->borrow_slice()) {
      budget->timed_out = true;
      return true;
    }
    budget->lease_end += ParseAllowance::kSlice;
  }
  return false;
}

Result<ParserPtr> new_parser(Language language) {
  ParserPtr parser(ts_parser_new());
  const TSLanguage* grammar = language_spec(language).grammar;
  if (!ts_parser_set_language(parser.get(), grammar)) {
    return EngineError::parse(
        "Incompatible language version " + std::to_string(ts_language_abi_version(grammar)) +
        ". Expected minimum " + std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) +
        ", maximum " + std::to_string(TREE_SITTER_LANGUAGE_VERSION));
  }
  return parser;
}

// Parses text (under 4 GiB: tree-sitter's offsets are 32-bit) as one UTF-8
// string; tree-sitter asks progress(payload) as it goes, and gives up (a
// null tree) when it answers true.
TreePtr parse_text(TSParser* parser, std::string_view text, void* payload,
                   bool (*progress)(TSParseState*)) {
  SourceText source{text.data(), static_cast<uint32_t>(text.size())};
  TSInput input{};
  input.payload = &source;
  input.read = read_source;
  input.encoding = TSInputEncodingUTF8;
  TSParseOptions options{};
  options.payload = payload;
  options.progress_callback = progress;
  return TreePtr(ts_parser_parse_with_options(parser, nullptr, input, options));
}

}  // namespace

bool ParseAllowance::borrow_slice() {
  const int64_t slice = std::chrono::nanoseconds(kSlice).count();
  int64_t left = left_ns_.load(std::memory_order_relaxed);
  while (left >= slice) {
    if (left_ns_.compare_exchange_weak(left, left - slice, std::memory_order_relaxed)) return true;
  }
  return false;
}

void ParseAllowance::charge(std::chrono::nanoseconds overrun) {
  if (overrun.count() <= 0) return;
  int64_t left = left_ns_.load(std::memory_order_relaxed);
  while (left > 0 &&
         !left_ns_.compare_exchange_weak(left, std::max<int64_t>(0, left - overrun.count()),
                                         std::memory_order_relaxed)) {
  }
}

// The slowest real files measured parse at under 1 ms per KB and in under
// 150 ms each, so a share of 250 ms plus 1 ms per KB leaves every one of them
// a wide margin without borrowing; the allowance is there for slower
// machines, and bounds what pathological files (a scanner gone quadratic, a
// grammar that backtracks) cost the run.
std::chrono::nanoseconds own_parse_share(size_t bytes) {
  return std::chrono::milliseconds(250) + std::chrono::microseconds(bytes * 1000 / 1024);
}

Result<std::optional<TreePtr>> parse_source_bounded(std::string_view text, Language language,
                                                    ParseAllowance& allowance) {
  if (text.size() > kMaxParseBytes) return std::optional<TreePtr>();
  VEXLIN_ASSIGN_OR_RETURN(ParserPtr parser, new_parser(language));
  const std::chrono::nanoseconds start = thread_cpu_time();
  const std::chrono::nanoseconds own_end = start + own_parse_share(text.size());
  SharedBudget budget{own_end, own_end + ParseAllowance::kMostBorrowedPerFile, &allowance};
  // Whatever ran past the last lease is charged, on every way out.
  struct ChargeOverrun {
    SharedBudget& budget;
    ~ChargeOverrun() { budget.allowance->charge(thread_cpu_time() - budget.lease_end); }
  } charge_overrun{budget};
  TreePtr tree = parse_text(parser.get(), text, &budget, over_shared_budget);
  if (!tree) {
    if (budget.timed_out) return std::optional<TreePtr>();
    return EngineError::parse("tree-sitter returned None");
  }
  return std::optional<TreePtr>(std::move(tree));
}

Result<TreePtr> parse_source(std::string_view text, Language language, std::string_view rel_path) {
  return parse_source_within(text, language, rel_path, parse_budget(text.size()));
}

Result<TreePtr> parse_source_within(std::string_view text, Language language,
                                    std::string_view rel_path, std::chrono::nanoseconds limit) {
  // Tree-sitter addresses bytes with 32-bit offsets.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return EngineError::parse("file too large to parse: " + std::string(rel_path));
  }
  VEXLIN_ASSIGN_OR_RETURN(ParserPtr parser, new_parser(language));
  ParseBudget budget{thread_cpu_time() + limit};
  TreePtr tree = parse_text(parser.get(), text, &budget, over_budget);
  if (!tree) {
    if (budget.timed_out) return EngineError::parse("timed out parsing " + std::string(rel_path));
    return EngineError::parse("tree-sitter returned None");
  }
  return tree;
}

}  // namespace vexlin
