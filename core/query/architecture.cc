// The architecture overview: one pass over all nodes, deriving languages,
// directories and a short file list from the nodes' stored file paths. File
// nodes carry the walk path and definitions the root-relative path, so a
// directory can appear in both forms; both are kept, as stored.
//
// Nodes are read in place (NodeView), never decoded in full. Key order groups
// the nodes of one file, so most nodes repeat a path met just before and add
// nothing new: such a path is recognised by a comparison or two.
// Only File nodes are listed, and only the 20 smallest distinct paths are
// kept as the pass goes, which is what sorting all of them, dropping
// duplicates and keeping the first 20 would give.
//
// The edges are only counted. On a file whose seal open() checked against
// its bytes, the table's stored entry count is read: every byte is the
// writer's, which keeps that count equal to the entries and stores no value
// that fails to decode. (The seal guards against damage and against other
// programs' writes, not against a forger who recomputes it; such a file can
// make any answer lie, not only this count.) Otherwise (a file without a
// seal is opened without any check of its pages) every edge is read: a
// damaged edge value must fail the call, as decoding the full list does, and
// the count must be the length of that list, which LMDB's separately kept
// entry count does not prove.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/query/path_parts.h"
#include "core/query/queries.h"

namespace vexlin {
namespace {

constexpr size_t kTopFileCount = 20;

// Only the four extensions an index run parses name a language.
std::optional<std::string_view> language_of_extension(std::string_view extension) {
  if (extension == "py") return "Python";
  if (extension == "js") return "JavaScript";
  if (extension == "ts" || extension == "tsx") return "TypeScript";
  return std::nullopt;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The smallest distinct texts offered, at most `capacity` of them, ascending.
class SmallestTexts {
 public:
  explicit SmallestTexts(size_t capacity) : capacity_(capacity) {}
  void offer(std::string_view text) {
    if (capacity_ == 0) return;
    if (kept_.size() == capacity_ && text >= std::string_view(kept_.back())) return;
    auto at = std::lower_bound(kept_.begin(), kept_.end(), text,
                               [](const std::string& a, std::string_view b) { return a < b; });
    if (at != kept_.end() && *at == text) return;
    kept_.insert(at, std::string(text));
    if (kept_.size() > capacity_) kept_.pop_back();
  }
  std::vector<std::string> take() { return std::move(kept_); }

 private:
  size_t capacity_;
  std::vector<std::string> kept_;
};

}  // namespace

Result<Architecture> get_architecture(Store& store, std::string_view project) {
  VEXLIN_ASSIGN_OR_RETURN(StoreSnapshot snapshot, store.snapshot());

  std::vector<std::string_view> languages;  // at most three names, constants
  TextSet packages;
  SmallestTexts files(kTopFileCount);
  // The last two distinct paths taken: a file's definitions carry its
  // relative path and its File node the walk path, and key order puts the
  // File node among the definitions, so the two forms alternate.
  std::string recent[2];
  size_t recent_count = 0, oldest = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t node_count, snapshot.scan_nodes([&](const NodeView& node) {
    if (!node.file_path) return true;
    const std::string_view path = *node.file_path;
    if (node.label == NodeLabel::kFile) files.offer(path);
    if ((recent_count > 0 && path == recent[0]) || (recent_count > 1 && path == recent[1])) {
      return true;
    }
    recent[oldest].assign(path);
    oldest ^= 1;
    if (recent_count < 2) ++recent_count;
    if (std::optional<std::string_view> extension = path_extension(path)) {
      if (std::optional<std::string_view> language = language_of_extension(*extension)) {
        if (std::find(languages.begin(), languages.end(), *language) == languages.end()) {
          languages.push_back(*language);
        }
      }
    }
    std::optional<std::string_view> parent = path_parent(path);
    if (parent && !parent->empty() && packages.find(*parent) == packages.end()) {
      packages.emplace(*parent);
    }
    return true;
  }));
  uint64_t edge_count = 0;
  if (snapshot.contents_checked()) {
    VEXLIN_ASSIGN_OR_RETURN(edge_count, snapshot.edge_entries());
  } else {
    VEXLIN_ASSIGN_OR_RETURN(edge_count, snapshot.scan_edges([](const EdgeView&) { return false; }));
  }

  Architecture architecture;
  architecture.project_name = std::string(project);
  // Byte order: std::string compares as unsigned char.
  std::sort(languages.begin(), languages.end());
  architecture.languages.assign(languages.begin(), languages.end());
  architecture.top_files = files.take();
  architecture.packages.assign(packages.begin(), packages.end());
  std::sort(architecture.packages.begin(), architecture.packages.end());
  architecture.summary =
      std::to_string(node_count) + " nodes, " + std::to_string(edge_count) + " edges";
  return architecture;
}

}  // namespace vexlin
