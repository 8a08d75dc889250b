// Stage "read and extract" of an index run: every file is read and extracted
// on the worker pool; each worker owns its file's text, parser and tree, and
// writes only its own slot of the outcome list, so the list is in the order of
// the files whatever the scheduling.
#include <exception>
#include <new>
#include <string>

#include "core/base/progress.h"
#include "core/base/worker_pool.h"
#include "core/extract/extract.h"
#include "core/extract/language_spec.h"
#include "core/extract/parser.h"
#include "core/extract/source_reader.h"
#include "core/extract/syntax_pass.h"

namespace vexlin {
namespace {

// A file too large for the parser, or that runs out of parse time, gives an
// empty extraction: the run keeps its File node (made from the walk, with its
// containment edge and stamp) and goes on without its contents.
Result<FileExtraction> read_and_extract(const SourceFile& file, std::string_view project,
                                        ParseAllowance& allowance, ExtractionHook hook) {
  VEXLIN_ASSIGN_OR_RETURN(std::optional<std::string> text,
                          read_source_file_up_to(file.fs_path, kMaxParseBytes));
  if (!text) return FileExtraction{};
  VEXLIN_ASSIGN_OR_RETURN(std::optional<TreePtr> tree,
                          parse_source_bounded(*text, file.language, allowance));
  if (!tree) return FileExtraction{};
  const TSNode root = ts_tree_root_node(tree->get());
  const LanguageSpec& spec = language_spec(file.language);
  FileExtraction fx = spec.has_syntax_pass()
                          ? run_syntax_pass(root, *text, spec, file.rel_path, project)
                          : FileExtraction{};
  if (hook != nullptr) hook(root, *text, file, project, fx);
  return fx;
}

EngineError internal_fault(const SourceFile& file, const char* what) {
  return EngineError::parse("internal fault while extracting " + file.rel_path + ": " + what);
}

}  // namespace

std::vector<Result<FileExtraction>> read_and_extract_all(const std::vector<SourceFile>& files,
                                                         std::string_view project,
                                                         ExtractionHook hook) {
  // Every slot starts as an error, so a slot that no worker filled can never
  // pass for a success.
  std::vector<Result<FileExtraction>> outcomes;
  outcomes.reserve(files.size());
  for (const SourceFile& file : files) outcomes.emplace_back(internal_fault(file, "not processed"));

  ParseAllowance allowance;
  parallel_for(files.size(), [&](size_t i) {
    try {
      outcomes[i] = read_and_extract(files[i], project, allowance, hook);
    } catch (const std::bad_alloc&) {
      outcomes[i] = internal_fault(files[i], "out of memory");
    } catch (const std::exception& e) {
      outcomes[i] = internal_fault(files[i], e.what());
    } catch (...) {
      outcomes[i] = internal_fault(files[i], "unknown exception");
    }
    run_progress().files_read.fetch_add(1, std::memory_order_relaxed);
  });
  return outcomes;
}

}  // namespace vexlin
