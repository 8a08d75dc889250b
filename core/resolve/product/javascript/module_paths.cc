/*
 * Finds which repository file a JavaScript or TypeScript import specifier names, working from a
 * list of the repository's relative paths plus the tsconfig.json or jsconfig.json and package.json
 * files found in their folders. ModulePaths::read gathers every ancestor folder of the given
 * paths, reads each folder's package.json "main" and its config through a small lenient JSON
 * reader, and parse_config folds in configs reached through relative "extends". resolve then takes
 * relative specifiers from the importer's folder and bare ones through the nearest config's
 * "paths" and "baseUrl". Each candidate goes through try_path, which tries source-for-output
 * swaps, the exact path, added extensions, a package "main" and finally index files.
 */
#include "core/resolve/product/javascript/module_paths.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace vexlin::javascript {
namespace {

// Extensions tried after a specifier, TypeScript's sources first.
constexpr std::array<std::string_view, 9> kExtensions = {".ts",  ".tsx", ".d.ts", ".js", ".jsx",
                                                         ".mjs", ".cjs", ".mts",  ".cts"};

// A config file larger than this is not read.
constexpr size_t kMaxConfigBytes = 1 << 20;

// The part of JSON a tsconfig needs, read leniently as TypeScript reads it:
// comments and trailing commas allowed. Numbers, booleans and null are
// skipped.
struct Json {
  // kOther covers numbers, booleans, null and anything unreadable; such a node keeps an empty text
  // and no children.
  enum class Kind : uint8_t { kOther, kString, kArray, kObject };
  Kind kind = Kind::kOther;
  std::string text;
  std::vector<std::pair<std::string, std::unique_ptr<Json>>> members;  // object
  std::vector<std::unique_ptr<Json>> items;                            // array

  // Linear search that returns the first member with the key, so a duplicated key resolves to its
  // earliest occurrence; nullptr when absent or when this is not an object.
  const Json* get(std::string_view key) const {
    for (const auto& [k, v] : members) {
      if (k == key) return v.get();
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : t_(text) {}

  // Recursive descent that returns a node even on failure, so callers never get null. Nesting
  // beyond 64 levels or running out of text sets the failure flag. Values are separated by an
  // optional comma, which is what lets trailing commas through.
  std::unique_ptr<Json> value(int depth = 0) {
    skip();
    auto v = std::make_unique<Json>();
    if (p_ >= t_.size() || depth > 64) {
      failed_ = true;
      return v;
    }
    const char c = t_[p_];
    if (c == '"') {
      v->kind = Json::Kind::kString;
      v->text = string();
    } else if (c == '{') {
      v->kind = Json::Kind::kObject;
      ++p_;
      for (;;) {
        skip();
        if (p_ >= t_.size()) return fail(std::move(v));
        if (t_[p_] == '}') {
          ++p_;
          break;
        }
        if (t_[p_] != '"') return fail(std::move(v));
        std::string key = string();
        skip();
        if (p_ >= t_.size() || t_[p_] != ':') return fail(std::move(v));
        ++p_;
        // The member's value is parsed at one more level of depth, so a deeply nested config hits
        // the 64 limit instead of exhausting the stack.
        v->members.emplace_back(std::move(key), value(depth + 1));
        skip();
        if (p_ < t_.size() && t_[p_] == ',') ++p_;
      }
    } else if (c == '[') {
      v->kind = Json::Kind::kArray;
      ++p_;
      for (;;) {
        skip();
        if (p_ >= t_.size()) return fail(std::move(v));
        if (t_[p_] == ']') {
          ++p_;
          break;
        }
        v->items.push_back(value(depth + 1));
        skip();
        if (p_ < t_.size() && t_[p_] == ',') ++p_;
      }
    } else {
      const size_t start = p_;
      // A bare token such as 42, true or null runs until a separator, whitespace or a possible
      // comment start, and is then dropped.
      while (p_ < t_.size() && std::string_view(",}] \t\r\n/").find(t_[p_]) == std::string::npos) {
        ++p_;
      }
      // A stray character that cannot begin a token, such as a lone ':', is stepped over so the
      // enclosing loop always advances.
      if (p_ == start) ++p_;
    }
    return v;
  }

  bool failed() const { return failed_; }

 private:
  // Moving to the end of the text makes every enclosing loop see end of input and stop, so one
  // error unwinds the whole parse.
  std::unique_ptr<Json> fail(std::unique_ptr<Json> v) {
    failed_ = true;
    p_ = t_.size();
    return v;
  }

  void skip() {
    while (p_ < t_.size()) {
      const char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p_;
      } else if (t_.substr(p_, 2) == "//") {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
      } else if (t_.substr(p_, 2) == "/*") {
        const size_t end = t_.find("*/", p_ + 2);
        p_ = end == std::string_view::npos ? t_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  std::string string() {
    std::string out;
    ++p_;  // the opening quote
    while (p_ < t_.size() && t_[p_] != '"') {
      if (t_[p_] == '\\' && p_ + 1 < t_.size()) {
        const char e = t_[p_ + 1];
        out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        p_ += 2;
        continue;
      }
      out.push_back(t_[p_++]);
    }
    ++p_;  // the closing quote
    return out;
  }

  std::string_view t_;
  size_t p_ = 0;
  bool failed_ = false;
};

// An empty folder stands for the repository root, so the relative part is returned without a
// leading slash.
std::string join(std::string_view dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  std::string out(dir);
  out.push_back('/');
  out.append(rel);
  return out;
}

// Returns the empty view for a path with no slash, which is how the root folder is written
// throughout.
std::string_view dir_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Reads one byte past the limit: getting more than kMaxConfigBytes back means the file is too
// large and is refused. A short read only sets failbit, and gcount still reports the bytes that
// were read.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out(kMaxConfigBytes + 1, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  const auto n = static_cast<size_t>(in.gcount());
  if (n > kMaxConfigBytes) return std::nullopt;
  out.resize(n);
  return out;
}

}  // namespace

// Splits on '/', drops empty and "." parts and pops on "..", so "a/./b/../c" becomes "a/c". A ".."
// with nothing left to pop, as in "../x" at the root, gives nullopt. A leading slash is lost and
// an empty path gives "".
std::optional<std::string> normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The <= lets the part after the last slash, or a path with no slash at all, be handled by the
  // same loop body.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

// Whatever the reader built before any failure is used as is. A root that is not an object yields
// an empty config without following "extends".
ModuleConfig ModulePaths::parse_config(std::string_view text, std::string_view dir,
                                       const ReadFile& read_file, int depth) {
  ModuleConfig config;
  JsonReader reader(text);
  std::unique_ptr<Json> root = reader.value();
  if (root->kind != Json::Kind::kObject) return config;
  // A config it extends (a file of the repository) gives what this one
  // leaves unsaid.
  if (const Json* ext = root->get("extends");
      ext != nullptr && ext->kind == Json::Kind::kString && depth < 8 &&
      (ext->text.starts_with("./") || ext->text.starts_with("../"))) {
    std::string target = join(dir, ext->text);
    if (!target.ends_with(".json")) target.append(".json");
    if (std::optional<std::string> path = normalize_path(target)) {
      if (std::optional<std::string> base = read_file(*path)) {
        // The base is parsed from its own folder, so its baseUrl and paths are already resolved
        // against that folder when they are inherited here. depth caps the chain at eight links.
        config = parse_config(*base, dir_of(*path), read_file, depth + 1);
      }
    }
  }
  const Json* options = root->get("compilerOptions");
  // Without compilerOptions the inherited config is returned unchanged.
  if (options == nullptr || options->kind != Json::Kind::kObject) return config;
  const Json* base_url = options->get("baseUrl");
  if (base_url != nullptr && base_url->kind == Json::Kind::kString) {
    if (std::optional<std::string> b = normalize_path(join(dir, base_url->text))) {
      config.has_base_url = true;
      config.base_url = std::move(*b);
    }
  }
  const Json* paths = options->get("paths");
  if (paths != nullptr && paths->kind == Json::Kind::kObject) {
    // Substitutions are relative to baseUrl, else to the config's folder.
    const std::string base = config.has_base_url ? config.base_url : std::string(dir);
    // A "paths" object replaces the inherited entries outright instead of merging with them.
    config.paths.clear();
    for (const auto& [pattern, subs] : paths->members) {
      if (subs->kind != Json::Kind::kArray) continue;
      std::vector<std::string> targets;
      for (const auto& s : subs->items) {
        if (s->kind != Json::Kind::kString) continue;
        // normalize_path would drop the "*": keep it as a part.
        if (std::optional<std::string> t = normalize_path(join(base, s->text))) {
          targets.push_back(std::move(*t));
        }
      }
      // Entries keep the config's order; resolve relies on that order to settle ties.
      config.paths.emplace_back(pattern, std::move(targets));
    }
  }
  return config;
}

// paths_ holds the paths in the given order and index_ maps each path to its position; a repeated
// path keeps its first position in the map.
ModulePaths::ModulePaths(std::vector<std::string_view> paths,
                         std::unordered_map<std::string, ModuleConfig> configs,
                         std::unordered_map<std::string, std::string> mains)
    : configs_(std::move(configs)), mains_(std::move(mains)) {
  paths_.reserve(paths.size());
  for (std::string_view p : paths) {
    index_.emplace(std::string(p), static_cast<uint32_t>(paths_.size()));
    paths_.emplace_back(p);
  }
}

// Each path contributes its folder and every ancestor up to "" (the root). The climb stops at the
// first folder already recorded, since its ancestors are then recorded too. root is put in front
// of each relative path as it stands, with no separator added.
ModulePaths ModulePaths::read(std::string_view root, std::vector<std::string_view> paths) {
  std::set<std::string> dirs;
  for (std::string_view p : paths) {
    std::string_view d = dir_of(p);
    for (;;) {
      if (!dirs.insert(std::string(d)).second) break;
      if (d.empty()) break;
      d = dir_of(d);
    }
  }
  const std::string top(root);
  // The lambda holds a reference to top, which stays valid because it is only called from
  // parse_config within this function.
  ReadFile read_file = [&top](const std::string& rel) { return read_text(top + rel); };
  std::unordered_map<std::string, ModuleConfig> configs;
  std::unordered_map<std::string, std::string> mains;
  // With an empty root nothing is read from disk, so only relative specifiers can resolve.
  if (!root.empty()) {
    for (const std::string& d : dirs) {
      if (std::optional<std::string> text = read_text(top + join(d, "package.json"))) {
        JsonReader reader(*text);
        std::unique_ptr<Json> pkg = reader.value();
        const Json* main = pkg->kind == Json::Kind::kObject ? pkg->get("main") : nullptr;
        if (main != nullptr && main->kind == Json::Kind::kString) {
          if (std::optional<std::string> m = normalize_path(join(d, main->text))) {
            mains.emplace(d, std::move(*m));
          }
        }
      }
      // tsconfig.json is preferred; jsconfig.json is read only when a folder has no tsconfig.json.
      for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
        std::optional<std::string> text = read_text(top + join(d, name));
        if (!text) continue;
        configs.emplace(d, parse_config(*text, d, read_file));
        break;
      }
    }
  }
  return ModulePaths(std::move(paths), std::move(configs), std::move(mains));
}

// Walks up from dir to the root and returns the nearest folder's config, or nullptr when no folder
// on the way has one.
const ModuleConfig* ModulePaths::config_for(std::string_view dir) const {
  for (;;) {
    auto it = configs_.find(std::string(dir));
    if (it != configs_.end()) return &it->second;
    if (dir.empty()) return nullptr;
    dir = dir_of(dir);
  }
}

std::optional<uint32_t> ModulePaths::file_at(std::string_view path) const {
  auto it = index_.find(std::string(path));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// An empty normalized path (the root itself) skips direct file lookups and tries only a package
// main and index files.
std::optional<uint32_t> ModulePaths::try_path(const std::string& raw, int depth) const {
  std::optional<std::string> path = normalize_path(raw);
  if (!path) return std::nullopt;
  if (!path->empty()) {
    // TypeScript's sources are imported by their output's name, and
    // TypeScript takes the source where both are there.
    for (auto [js, ts] : {std::pair<std::string_view, std::string_view>{".js", ".ts"},
                          {".js", ".tsx"},
                          {".jsx", ".tsx"},
                          {".mjs", ".mts"},
                          {".cjs", ".cts"}}) {
      // For example "lib/a.js" first tries "lib/a.ts" and then "lib/a.tsx", before "lib/a.js"
      // itself is looked up.
      if (!path->ends_with(js)) continue;
      std::string source = path->substr(0, path->size() - js.size());
      source.append(ts);
      if (std::optional<uint32_t> f = file_at(source)) return f;
    }
    if (std::optional<uint32_t> f = file_at(*path)) return f;
    for (std::string_view ext : kExtensions) {
      if (std::optional<uint32_t> f = file_at(*path + std::string(ext))) return f;
    }
  }
  // A folder whose package.json names a main resolves through it; the depth bound and the self
  // check stop a main that leads back to itself or chains on.
  if (auto main = mains_.find(*path); main != mains_.end() && depth < 2 && main->second != *path) {
    if (std::optional<uint32_t> f = try_path(main->second, depth + 1)) return f;
  }
  for (std::string_view ext : kExtensions) {
    std::string index = path->empty() ? std::string("index") : *path + "/index";
    index.append(ext);
    if (std::optional<uint32_t> f = file_at(index)) return f;
  }
  return std::nullopt;
}

// Returns nullopt for an unknown importer index or an empty specifier.
std::optional<uint32_t> ModulePaths::resolve(uint32_t importer, std::string_view spec) const {
  if (importer >= paths_.size() || spec.empty()) return std::nullopt;
  const std::string_view dir = dir_of(paths_[importer]);
  if (spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../")) {
    return try_path(join(dir, spec));
  }
  // Specifiers starting with '/' or holding a ':' are never resolved.
  if (spec.starts_with("/") || spec.find(':') != std::string_view::npos) return std::nullopt;
  const ModuleConfig* config = config_for(dir);
  if (config == nullptr) return std::nullopt;
  // paths: an exact pattern first, then the longest prefix before a "*".
  const std::pair<std::string, std::vector<std::string>>* best = nullptr;
  std::string_view star_match;
  size_t best_prefix = 0;
  for (const auto& entry : config->paths) {
    const std::string& pattern = entry.first;
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (pattern == spec) {
        best = &entry;
        star_match = {};
        break;
      }
      continue;
    }
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
    if (spec.size() < prefix.size() + suffix.size() || !spec.starts_with(prefix) ||
        !spec.ends_with(suffix)) {
      continue;
    }
    if (best == nullptr || prefix.size() > best_prefix) {
      best = &entry;
      best_prefix = prefix.size();
      star_match = spec.substr(prefix.size(), spec.size() - prefix.size() - suffix.size());
    }
  }
  if (best != nullptr) {
    // Only the winning entry's targets are tried, in order; when none of them resolves, baseUrl
    // gets its turn.
    for (const std::string& target : best->second) {
      std::string path = target;
      const size_t star = path.find('*');
      if (star != std::string::npos) path.replace(star, 1, star_match);
      if (std::optional<uint32_t> f = try_path(path)) return f;
    }
  }
  if (config->has_base_url) return try_path(join(config->base_url, spec));
  return std::nullopt;
}

}  // namespace vexlin::javascript
