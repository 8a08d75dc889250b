// Call resolution under the product's rules, for every language: the
// language-neutral part of it. Each language brings two things in its own
// folder: a walk that reads its facts from a file's tree while the file is
// extracted (read_product_facts dispatches by language), and a binder that
// joins the facts of all files (python/binding.h).
//
// Languages without a binder of their own yet (JavaScript, TypeScript)
// keep name-based resolution, among the definitions of their own languages
// only: no call ever binds across languages.
//
// Thread use: read_product_facts runs on the extraction workers, one file
// each; prepare() on the run's thread; resolve_file() on any number of
// threads at once once prepared.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/extract/file_extraction.h"
#include "core/resolve/engine/registry.h"
#include "core/resolve/product/c/binding.h"
#include "core/resolve/product/go/binding.h"
#include "core/resolve/product/java/binding.h"
#include "core/resolve/product/php/binding.h"
#include "core/resolve/product/python/binding.h"
#include "core/resolve/product/ruby/binding.h"
#include "core/resolve/product/rust/binding.h"
#include "core/walk/source_file.h"

namespace vexlin {

// Adds what the product's rules read from a file to its extraction (and
// drops what they do not use). Called with the file's tree while it is
// extracted.
void read_product_facts(TSNode root, std::string_view source, const SourceFile& file,
                        std::string_view project, FileExtraction& fx);

// Whether the product's rules bind this language's calls by name (through
// the engine's registry, fed with this language's definitions only).
bool binds_by_name(Language language);

struct BoundCall {
  std::string_view caller;  // qualified name; empty for the file itself
  std::string_view target;  // qualified name
  uint64_t target_id = 0;   // when the resolution knows it, else 0
  double confidence = 0;
  uint32_t line = 0;
  // 0 for a call; n when the call is one of n possible targets of a call
  // whose target cannot be known (its edge is marked as a candidate).
  uint32_t candidates = 0;
};

class ProductResolver {
 public:
  // Reads the facts of every file (extractions in the order of files).
  // A file whose facts cannot be read is a damaged update state.
  static Result<std::unique_ptr<ProductResolver>> prepare(
      const std::vector<SourceFile>& files, const std::vector<FileExtraction>& extractions);

  // The calls of file i (bound-by-name languages through registry). The
  // texts refer to the resolver, the registry or the file's extraction.
  std::vector<BoundCall> resolve_file(size_t i, const SourceFile& file, const FileExtraction& fx,
                                      const CallResolver& registry, std::string_view project) const;

 private:
  ProductResolver() = default;
  Status prepare_go(const std::vector<SourceFile>& files,
                    const std::vector<FileExtraction>& extractions);
  std::unique_ptr<python::Binder> python_;
  Status prepare_java(const std::vector<SourceFile>& files,
                      const std::vector<FileExtraction>& extractions);
  std::unique_ptr<go::Binder> go_;
  std::unique_ptr<java::Binder> java_;
  Status prepare_rust(const std::vector<SourceFile>& files,
                      const std::vector<FileExtraction>& extractions);
  std::unique_ptr<rust::Binder> rust_;
  std::vector<uint32_t> rust_index_;
  Status prepare_ruby(const std::vector<SourceFile>& files,
                      const std::vector<FileExtraction>& extractions);
  std::unique_ptr<ruby::Binder> ruby_;
  std::vector<uint32_t> ruby_index_;
  // Per file: its index in its language's binder, or UINT32_MAX.
  std::vector<uint32_t> python_index_;
  std::vector<uint32_t> go_index_;
  std::vector<uint32_t> java_index_;
  Status prepare_c(const std::vector<SourceFile>& files,
                   const std::vector<FileExtraction>& extractions);
  std::unique_ptr<c::Binder> c_;
  std::vector<uint32_t> c_index_;
  Status prepare_php(const std::vector<SourceFile>& files,
                     const std::vector<FileExtraction>& extractions);
  std::unique_ptr<php::Binder> php_;
  std::vector<uint32_t> php_index_;
};

}  // namespace vexlin
