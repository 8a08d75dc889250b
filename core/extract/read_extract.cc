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
#include "core/extract/source_reader.h"

namespace vexlin {
namespace {

Result<FileExtraction> read_and_extract(const SourceFile& file, std::string_view project) {
  VEXLIN_ASSIGN_OR_RETURN(std::string text, read_source_file(file.fs_path));
  return extract_file(text, file.rel_path, project, file.language);
}

EngineError internal_fault(const SourceFile& file, const char* what) {
  return EngineError::parse("internal fault while extracting " + file.rel_path + ": " + what);
}

}  // namespace

std::vector<Result<FileExtraction>> read_and_extract_all(const std::vector<SourceFile>& files,
                                                         std::string_view project) {
  // Every slot starts as an error, so a slot that no worker filled can never
  // pass for a success.
  std::vector<Result<FileExtraction>> outcomes;
  outcomes.reserve(files.size());
  for (const SourceFile& file : files) outcomes.emplace_back(internal_fault(file, "not processed"));

  parallel_for(files.size(), [&](size_t i) {
    try {
      outcomes[i] = read_and_extract(files[i], project);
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
