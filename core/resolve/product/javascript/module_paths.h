// The file a module specifier names, found as Node and TypeScript find it:
//   * "./x", "../x": relative to the importing file's folder;
//   * a bare name ("lodash", "@scope/pkg/sub") is a package from outside the
//     repository, unless the nearest tsconfig.json (or jsconfig.json) above
//     the importing file maps it into the repository through
//     compilerOptions.paths (patterns with one "*", the longest prefix
//     first) or compilerOptions.baseUrl; a config's "extends" of another
//     file of the repository is followed;
//   * then the path itself (a folder with a package.json: its "main"), TypeScript's source for a
//   ".js"/".mjs"/".cjs"
//     specifier (./a.js written for ./a.ts), the path with each extension
//     (.ts .tsx .d.ts .js .jsx .mjs .cjs .mts .cts), and the folder's index
//     file with each.
// A specifier nothing in the repository answers names no file: no binding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexlin::javascript {

// What one tsconfig.json says about module names (folders relative to the
// repository's top, "" for the top).
struct ModuleConfig {
  bool has_base_url = false;
  std::string base_url;  // folder
  // Pattern ("@app/*", "lib") and its substitutions, as folder-relative
  // paths from the repository's top.
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
};

class ModulePaths {
 public:
  // paths: the repository-relative paths of the JavaScript/TypeScript files
  // (index = file number); configs: keyed by the folder each applies to
  // from (the nearest config above a file wins).
  ModulePaths(std::vector<std::string_view> paths,
              std::unordered_map<std::string, ModuleConfig> configs,
              std::unordered_map<std::string, std::string> mains = {});

  // Reads the tsconfig.json/jsconfig.json files of the folders of paths and
  // every folder above them, and their package.json files' "main" (what a
  // folder names when it is imported: "../.." of a package's own tests); root is the repository's
  // file-system path ending in '/'.
  static ModulePaths read(std::string_view root, std::vector<std::string_view> paths);

  // The config a tsconfig.json text gives, for the config in folder dir;
  // read_file reads another config of the repository ("extends").
  // (read_file takes a repository-relative path).
  using ReadFile = std::function<std::optional<std::string>(const std::string&)>;
  static ModuleConfig parse_config(std::string_view text, std::string_view dir,
                                   const ReadFile& read_file, int depth = 0);

  std::optional<uint32_t> resolve(uint32_t importer, std::string_view specifier) const;

 private:
  std::optional<uint32_t> file_at(std::string_view path) const;
  std::optional<uint32_t> try_path(const std::string& path, int depth = 0) const;
  const ModuleConfig* config_for(std::string_view dir) const;

  std::vector<std::string> paths_;
  std::unordered_map<std::string, uint32_t> index_;
  std::unordered_map<std::string, ModuleConfig> configs_;
  std::unordered_map<std::string, std::string> mains_;  // folder -> its main file's path
};

// "a/./b/../c" -> "a/c"; none when it climbs above the top.
std::optional<std::string> normalize_path(std::string_view path);

}  // namespace vexlin::javascript
