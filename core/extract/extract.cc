/*
 * Extracts one file by parsing its text and running the syntax pass on the tree's root with that
 * language's spec. A parse failure, such as a timeout, returns as an error before any extraction.
 */
#include "core/extract/extract.h"

#include "core/extract/language_spec.h"
#include "core/extract/parser.h"
#include "core/extract/syntax_pass.h"

namespace vexlin {

Result<FileExtraction> extract_file(std::string_view text, std::string_view rel_path,
                                    std::string_view project, Language language) {
  VEXLIN_ASSIGN_OR_RETURN(TreePtr tree, parse_source(text, language, rel_path));
  return run_syntax_pass(ts_tree_root_node(tree.get()), text, language_spec(language), rel_path,
                         project);
}

}  // namespace vexlin
