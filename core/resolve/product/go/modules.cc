/*
 * Finds the repository directory an import path names by reading go.mod files and matching import
 * paths against their module paths. read walks from each given directory up to the top, reading
 * each go.mod at most once and keeping the module path it declares together with its directory.
 * module_path pulls that path from the go.mod text. directory_of then picks the longest module
 * path that equals the import path or is a '/'-bounded prefix of it, and joins the remainder onto
 * that module's directory.
 */
#include "core/resolve/product/go/modules.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <unordered_set>

#include "core/walk/unique_fd.h"

namespace vexlin::go {
namespace {

// go.mod files are small; one larger than this is not read.
constexpr size_t kMostGoModBytes = 1 << 20;

// Reads the whole file, retrying reads cut short by a signal. A file that cannot be opened or
// read, or that grows past kMostGoModBytes, gives nullopt.
std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMostGoModBytes) return std::nullopt;
  }
  return text;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string join(std::string_view dir, std::string_view rest) {
  if (dir.empty()) return std::string(rest);
  if (rest.empty()) return std::string(dir);
  return std::string(dir).append("/").append(rest);
}

}  // namespace

Modules::Modules(std::vector<std::pair<std::string, std::string>> modules)
    : modules_(std::move(modules)) {}

std::string Modules::module_path(std::string_view go_mod) {
  while (!go_mod.empty()) {
    const size_t eol = go_mod.find('\n');
    std::string_view line = trim(go_mod.substr(0, eol));
    go_mod = eol == std::string_view::npos ? std::string_view() : go_mod.substr(eol + 1);
    if (const size_t comment = line.find("//"); comment != std::string_view::npos) {
      line = trim(line.substr(0, comment));
    }
    // A bare "module" line, or one like "modules x" with no space, tab or quote after the keyword,
    // is skipped; the size check keeps line[6] in range. Example: `module "ex.com/m" // c` gives
    // ex.com/m.
    if (!line.starts_with("module") || line.size() == 6) continue;
    if (line[6] != ' ' && line[6] != '\t' && line[6] != '"') continue;
    std::string_view path = trim(line.substr(6));
    if (path.size() >= 2 && (path.front() == '"' || path.front() == '`') &&
        path.back() == path.front()) {
      path = path.substr(1, path.size() - 2);
    }
    return std::string(path);
  }
  return {};
}

Modules Modules::read(std::string_view root, const std::vector<std::string>& dirs) {
  std::unordered_set<std::string> visited;
  std::vector<std::pair<std::string, std::string>> found;
  for (const std::string& start : dirs) {
    std::string dir = start;
    for (;;) {
      // A directory already read stops the climb, since its ancestors were read along with it: for
      // dirs a/b and a/c, the second start reads only a/c.
      if (!visited.insert(dir).second) break;
      std::string path(root);
      path.append(dir.empty() ? "" : dir + "/").append("go.mod");
      if (std::optional<std::string> text = read_small_file(path)) {
        std::string module = module_path(*text);
        if (!module.empty()) found.emplace_back(std::move(module), dir);
      }
      if (dir.empty()) break;
      const size_t slash = dir.rfind('/');
      dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    }
  }
  return Modules(std::move(found));
}

std::optional<std::string> Modules::directory_of(std::string_view import_path) const {
  const std::pair<std::string, std::string>* best = nullptr;
  size_t best_length = 0;
  std::string rest_of_best;
  for (const auto& m : modules_) {
    const std::string& module = m.first;
    std::string_view rest;
    size_t length = module.size();
    if (module == "std") {
      const std::string_view first = import_path.substr(0, import_path.find('/'));
      if (first.empty() || first.find('.') != std::string_view::npos) continue;
      rest = import_path;
      // Length 0 lets any real module that also holds the import win over std, and the strict
      // comparison below keeps the first of equal lengths.
      length = 0;  // any real module path that holds the import is longer
    } else if (import_path == module) {
      rest = {};
    } else if (import_path.size() > module.size() && import_path.starts_with(module) &&
               import_path[module.size()] == '/') {
      rest = import_path.substr(module.size() + 1);
    } else {
      continue;
    }
    if (best == nullptr || length > best_length) {
      best = &m;
      best_length = length;
      rest_of_best = std::string(rest);
    }
  }
  if (best == nullptr) return std::nullopt;
  return join(best->second, rest_of_best);
}

}  // namespace vexlin::go
