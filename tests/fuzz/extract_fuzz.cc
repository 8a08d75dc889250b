// Extraction of one file in one grammar, chosen at build time (one fuzzer per
// grammar keeps each corpus in its own language). As in the pipeline, input
// that is not UTF-8 never reaches the parser.
//
// Properties checked on top of the sanitizers:
//   - extraction fails only with a parse error;
//   - every text it produces is valid UTF-8 (the store rejects anything else);
//   - definitions lie within the file's lines, and their qualified names are
//     "<project>::<rel_path>::" plus a dotted scope path ending in the name;
//   - a call's caller and a decorator route's handler are qualified names of
//     definitions of the same file.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/text.h"
#include "core/extract/extract.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

#if defined(VEXLIN_FUZZ_LANGUAGE_python)
constexpr vexlin::Language kLanguage = vexlin::Language::kPython;
constexpr std::string_view kRelPath = "pkg/mod.py";
#elif defined(VEXLIN_FUZZ_LANGUAGE_javascript)
constexpr vexlin::Language kLanguage = vexlin::Language::kJavaScript;
constexpr std::string_view kRelPath = "src/mod.js";
#elif defined(VEXLIN_FUZZ_LANGUAGE_typescript)
constexpr vexlin::Language kLanguage = vexlin::Language::kTypeScript;
constexpr std::string_view kRelPath = "src/mod.ts";
#elif defined(VEXLIN_FUZZ_LANGUAGE_tsx)
constexpr vexlin::Language kLanguage = vexlin::Language::kTsx;
constexpr std::string_view kRelPath = "src/mod.tsx";
#else
#error "define VEXLIN_FUZZ_LANGUAGE_<grammar>"
#endif

constexpr std::string_view kProject = "fuzz";

void check_text(const std::string& s) { FUZZ_CHECK(vexlin::is_valid_utf8(s)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexlin::is_valid_utf8(text)) return 0;

  auto result = vexlin::extract_file(text, kRelPath, kProject, kLanguage);
  if (!result.ok()) {
    FUZZ_CHECK(result.error().kind() == vexlin::EngineError::Kind::kParseError);
    return 0;
  }
  const vexlin::FileExtraction& fx = *result;

  uint32_t lines = 1;
  for (char c : text) lines += c == '\n';
  const std::string prefix = std::string(kProject) + "::" + std::string(kRelPath) + "::";

  std::unordered_set<std::string> qualified;
  for (const auto& d : fx.definitions) {
    check_text(d.name);
    check_text(d.qualified_name);
    FUZZ_CHECK(d.line_start >= 1);
    FUZZ_CHECK(d.line_start <= d.line_end);
    FUZZ_CHECK(d.line_end <= lines);
    FUZZ_CHECK(d.qualified_name.starts_with(prefix));
    FUZZ_CHECK(d.qualified_name.ends_with(d.name));
    std::string_view scoped = std::string_view(d.qualified_name).substr(prefix.size());
    FUZZ_CHECK(scoped == d.name || scoped.ends_with("." + d.name));
    qualified.insert(d.qualified_name);
  }
  for (const auto& c : fx.calls) {
    check_text(c.callee);
    if (c.caller) {
      check_text(*c.caller);
      FUZZ_CHECK(qualified.count(*c.caller) == 1);
    }
  }
  for (const auto& imp : fx.imports) {
    check_text(imp.source);
    for (const auto& n : imp.names) check_text(n);
  }
  for (const auto& r : fx.routes) {
    check_text(r.handler_qualified_name);
    check_text(r.handler_name);
    check_text(r.path);
    check_text(r.method);
    FUZZ_CHECK(!r.method.empty());
    if (!r.handler_qualified_name.empty()) {
      FUZZ_CHECK(qualified.count(r.handler_qualified_name) == 1);
    }
  }
  return 0;
}
