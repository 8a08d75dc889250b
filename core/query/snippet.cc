// A node's source lines widened by context lines, read from the repository
// at the time of the call. The window is computed in unsigned arithmetic
// that never goes below zero and is cut at both ends of the file.
#include <algorithm>

#include "core/query/path_parts.h"
#include "core/query/queries.h"
#include "core/query/source_text.h"

namespace vexlin {
namespace {

uint32_t saturate_u32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

}  // namespace

Result<std::optional<Snippet>> get_snippet(Store& store, std::string_view qualified_name,
                                           std::string_view repo_path, uint32_t context_lines) {
  VEXLIN_ASSIGN_OR_RETURN(std::optional<Node> node, store.get_node(qualified_name));
  if (!node || !node->file_path) return std::optional<Snippet>();

  const std::string path = join_repo_path(repo_path, *node->file_path);
  VEXLIN_ASSIGN_OR_RETURN(std::string text, read_utf8_file(path));
  const std::vector<std::string_view> lines = split_source_lines(text);

  const uint64_t own_first = node->line_start == 0 ? 0 : node->line_start - 1;
  uint64_t first = own_first > context_lines ? own_first - context_lines : 0;
  const uint64_t end =
      std::min<uint64_t>(uint64_t{node->line_end} + context_lines, uint64_t{lines.size()});
  // The file may have shrunk since indexing (or the stored lines be out of
  // order), leaving the window's start past its end. The window then becomes
  // empty at the end index: content "", line_start = end + 1, line_end = end,
  // the same shape an empty window has anywhere else (for example a File
  // node, lines 0 to 0, with no context).
  first = std::min(first, end);

  Snippet snippet;
  snippet.qualified_name = std::string(qualified_name);
  snippet.file_path = *node->file_path;
  snippet.line_start = saturate_u32(first + 1);
  snippet.line_end = saturate_u32(end);
  snippet.content = join_lines(lines, first, end);
  std::optional<std::string_view> extension = path_extension(path);
  if (extension) snippet.language = std::string(*extension);
  return std::optional<Snippet>(std::move(snippet));
}

}  // namespace vexlin
