#include "core/extract/parser.h"

#include <time.h>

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

}  // namespace

Result<TreePtr> parse_source(std::string_view text, Language language, std::string_view rel_path) {
  return parse_source_within(text, language, rel_path, parse_budget(text.size()));
}

Result<TreePtr> parse_source_within(std::string_view text, Language language,
                                    std::string_view rel_path, std::chrono::nanoseconds limit) {
  // Tree-sitter addresses bytes with 32-bit offsets.
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    return EngineError::parse("file too large to parse: " + std::string(rel_path));
  }
  ParserPtr parser(ts_parser_new());
  const TSLanguage* grammar = language_spec(language).grammar;
  if (!ts_parser_set_language(parser.get(), grammar)) {
    return EngineError::parse(
        "Incompatible language version " + std::to_string(ts_language_abi_version(grammar)) +
        ". Expected minimum " + std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) +
        ", maximum " + std::to_string(TREE_SITTER_LANGUAGE_VERSION));
  }
  SourceText source{text.data(), static_cast<uint32_t>(text.size())};
  TSInput input{};
  input.payload = &source;
  input.read = read_source;
  input.encoding = TSInputEncodingUTF8;
  ParseBudget budget{thread_cpu_time() + limit};
  TSParseOptions options{};
  options.payload = &budget;
  options.progress_callback = over_budget;
  TreePtr tree(ts_parser_parse_with_options(parser.get(), nullptr, input, options));
  if (!tree) {
    if (budget.timed_out) return EngineError::parse("timed out parsing " + std::string(rel_path));
    return EngineError::parse("tree-sitter returned None");
  }
  return tree;
}

}  // namespace vexlin
