/*
 * Finds the repository file each C include names and binds each call to one function definition.
 * The constructor indexes files by full path and by base name, resolves every file's includes
 * through find, and groups definitions by function name. `translation_unit` follows those resolved
 * includes outward from one file, and `bind` must be given its sorted result, since it
 * binary-searches it. `include_dirs` builds the folder list the constructor takes: folders named
 * include, then the `-I` folders that `read_entries` pulls out of a compile_commands.json with a
 * minimal JSON scanner.
 */
#include "core/resolve/product/c/binding.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "core/walk/unique_fd.h"

namespace vexlin::c {
namespace {

// A compile_commands.json larger than this is not read.
constexpr size_t kMostCompileCommandsBytes = 64 << 20;

// Reads in 64 KiB chunks and retries a read cut short by EINTR; a failed open, a read error or
// text growing past 64 MiB gives none, never partial text.
std::optional<std::string> read_small_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMostCompileCommandsBytes) return std::nullopt;
  }
  return text;
}

// An empty dir stands for the repository top, so ("", "a.h") gives "a.h" with no leading slash.
std::string join(std::string_view dir, std::string_view rest) {
  if (dir.empty()) return std::string(rest);
  if (rest.empty()) return std::string(dir);
  return std::string(dir).append("/").append(rest);
}

// "src/a.c" gives "src"; a file at the top gives "", which join treats as the top.
std::string_view dir_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view base_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The vector must be sorted; the facts pass sorts `declared` and `hidden` before storing them.
bool sorted_has(const std::vector<std::string>& v, const std::string& s) {
  return std::binary_search(v.begin(), v.end(), s);
}

// The JSON strings of one object of compile_commands.json, unescaped.
struct Entry {
  std::string directory;
  std::vector<std::string> strings;
};

// Reads the entries of a compile_commands.json: the top array's objects,
// each with its "directory" and every other string in it (the command or
// the arguments). Enough of JSON for this file; anything else ends the
// reading with what was read.
std::vector<Entry> read_entries(std::string_view json) {
  // For `[{"directory":"/r/build","command":"cc -I../inc a.c"}]` this gives one entry with
  // directory "/r/build" and strings {"cc -I../inc a.c"}.
  std::vector<Entry> out;
  std::vector<char> open;  // the containers around, outermost first
  // True while the next string is a key: after `{` or after a comma inside an object, and false
  // after a colon.
  bool want_key = false;
  std::string key;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '{' || c == '[') {
      open.push_back(c);
      // An entry begins only at an object directly inside the top-level array.
      if (c == '{' && open.size() == 2 && open[0] == '[') out.emplace_back();
      if (c == '{') want_key = true;
    } else if (c == '}' || c == ']') {
      // An unmatched closer ends the reading, keeping the entries read so far.
      if (open.empty()) break;
      open.pop_back();
    } else if (c == ',') {
      want_key = !open.empty() && open.back() == '{';
    } else if (c == ':') {
      want_key = false;
    } else if (c == '"') {
      std::string s;
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        // `\n` and `\t` become control characters; any other escaped character is kept as it is,
        // so `\"` gives a quote and `\\` a backslash.
        if (json[i] == '\\' && i + 1 < json.size()) {
          ++i;
          const char e = json[i];
          s.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        } else {
          s.push_back(json[i]);
        }
      }
      // Strings outside any entry, such as a bare string in the top array, are dropped.
      if (open.size() < 2 || open[0] != '[' || out.empty()) continue;
      if (open.back() == '{' && want_key) {
        // Only keys at the entry's own level are remembered, so a key inside a nested object
        // cannot change which value counts as the directory.
        if (open.size() == 2) key = s;
      } else if (open.size() == 2 && key == "directory") {
        out.back().directory = std::move(s);
      } else {
        out.back().strings.push_back(std::move(s));
      }
    }
  }
  return out;
}

}  // namespace

// Empty and "." parts are skipped, so "/a//b" gives "a/b" and "" gives "" rather than none.
std::optional<std::string> normalize_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

std::vector<std::string> Binder::compile_commands_dirs(std::string_view json,
                                                       std::string_view root) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::string top(root);
  // Without the trailing slash, both the equality test and the `top + "/"` prefix test below work;
  // the slash in the prefix keeps "/r2" from passing as inside "/r".
  if (!top.empty() && top.back() == '/') top.pop_back();
  for (const Entry& e : read_entries(json)) {
    // The words of the command, or the arguments one by one.
    std::vector<std::string_view> words;
    for (const std::string& s : e.strings) {
      std::string_view rest = s;
      while (!rest.empty()) {
        const size_t space = rest.find(' ');
        // Skipping a zero-length word drops the empties that repeated spaces leave.
        if (space != 0) words.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
      }
    }
    for (size_t i = 0; i < words.size(); ++i) {
      std::string_view dir;
      // Handles both the separate form `-I dir` and the joined form `-Idir`.
      if (words[i] == "-I" && i + 1 < words.size()) {
        dir = words[++i];
      } else if (words[i].starts_with("-I")) {
        dir = words[i].substr(2);
      } else {
        continue;
      }
      // With root "/r/", directory "/r/build" and `-I../inc`, full is "/r/build/../inc"; the text
      // after "/r" normalizes to "inc". The top itself normalizes to "".
      std::string full = dir.starts_with('/') ? std::string(dir) : join(e.directory, dir);
      if (full != top && !full.starts_with(top + "/")) continue;
      std::optional<std::string> rel = normalize_path(std::string_view(full).substr(top.size()));
      // The set keeps the first occurrence of each folder across all entries, in the order found.
      if (rel && seen.insert(*rel).second) out.push_back(std::move(*rel));
    }
  }
  return out;
}

std::vector<std::string> Binder::include_dirs(std::string_view root,
                                              const std::vector<std::string_view>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (std::string_view p : paths) {
    // Every folder on the file's way named "include".
    for (size_t at = p.find("include/"); at != std::string_view::npos;
         at = p.find("include/", at + 1)) {
      // "include" must be a whole folder name: "src/include/a.h" gives "src/include", but
      // "myinclude/a.h" gives nothing. The 7 is the length of "include".
      if (at != 0 && p[at - 1] != '/') continue;
      std::string dir(p.substr(0, at + 7));
      if (seen.insert(dir).second) out.push_back(std::move(dir));
    }
  }
  // Only the include-named folders are sorted; the compile_commands folders follow in the order
  // found, minus any already listed, and find searches the list in this order.
  std::sort(out.begin(), out.end());
  for (const char* name : {"compile_commands.json", "build/compile_commands.json"}) {
    std::optional<std::string> json = read_small_file(std::string(root) + name);
    if (!json) continue;
    for (std::string& d : compile_commands_dirs(*json, root)) {
      if (seen.insert(d).second) out.push_back(std::move(d));
    }
  }
  return out;
}

Binder::Binder(std::vector<Facts> facts, const std::vector<std::string_view>& paths,
               std::vector<std::string> include_dirs)
    : facts_(std::move(facts)), include_dirs_(std::move(include_dirs)) {
  for (uint32_t i = 0; i < paths.size(); ++i) {
    paths_.emplace_back(paths[i]);
    by_path_.emplace(std::string(paths[i]), i);
    by_base_name_[std::string(base_name(paths[i]))].push_back(i);
  }
  includes_.resize(facts_.size());
  for (uint32_t i = 0; i < facts_.size(); ++i) {
    for (const Include& inc : facts_[i].includes) {
      std::optional<uint32_t> f = find(dir_of(paths[i]), inc);
      // An include that resolves to nothing is left out, and so is one that resolves to the
      // including file itself.
      if (f && *f != i) includes_[i].push_back(*f);
    }
    for (uint32_t k = 0; k < facts_[i].functions.size(); ++k) {
      // Candidates for a name are listed by file index, then by their order within the file.
      definitions_[facts_[i].functions[k].name].emplace_back(i, k);
    }
  }
}

std::optional<uint32_t> Binder::find(std::string_view from_dir, const Include& inc) const {
  auto at = [&](std::string_view dir) -> std::optional<uint32_t> {
    // With dir "src" and path "../inc/a.h" this looks up "inc/a.h"; a path that climbs above the
    // top finds nothing.
    std::optional<std::string> p = normalize_path(join(dir, inc.path));
    if (!p) return std::nullopt;
    auto it = by_path_.find(*p);
    if (it == by_path_.end()) return std::nullopt;
    return it->second;
  };
  if (!inc.angle) {
    if (std::optional<uint32_t> f = at(from_dir)) return f;
  }
  for (const std::string& dir : include_dirs_) {
    if (std::optional<uint32_t> f = at(dir)) return f;
  }
  if (inc.angle) return std::nullopt;
  // The one file whose path ends with the included path.
  std::optional<std::string> want = normalize_path(inc.path);
  if (!want || want->empty()) return std::nullopt;
  auto it = by_base_name_.find(std::string(base_name(*want)));
  if (it == by_base_name_.end()) return std::nullopt;
  std::optional<uint32_t> found;
  for (uint32_t f : it->second) {
    const std::string& path = paths_[f];
    // Only files sharing the base name are checked; the match must be the whole path or follow a
    // slash, so for "a/b.h" the path "x/a/b.h" matches and "xa/b.h" does not.
    if (path != *want && !(path.ends_with(*want) && path[path.size() - want->size() - 1] == '/')) {
      continue;
    }
    if (found) return std::nullopt;  // two files end with it
    found = f;
  }
  return found;
}

std::vector<uint32_t> Binder::translation_unit(uint32_t file) const {
  std::vector<uint32_t> out{file};
  std::unordered_set<uint32_t> seen{file};
  // `seen` stops include cycles; the sort lets bind binary-search the unit.
  for (size_t i = 0; i < out.size(); ++i) {
    for (uint32_t next : includes_[out[i]]) {
      if (seen.insert(next).second) out.push_back(next);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<CallTarget> Binder::bind(uint32_t file, const std::vector<uint32_t>& unit,
                                       const Call& call) const {
  for (uint32_t f : unit) {
    // A macro or file-scope variable of the name anywhere in the unit means the call names no
    // definition elsewhere.
    if (sorted_has(facts_[f].hidden, call.name)) return std::nullopt;
  }
  auto it = definitions_.find(call.name);
  if (it == definitions_.end()) return std::nullopt;
  const auto& candidates = it->second;
  auto in_unit = [&](uint32_t f) { return std::binary_search(unit.begin(), unit.end(), f); };
  // 1. The file's own; 2. its translation unit's.
  for (int step = 0; step < 2; ++step) {
    std::optional<CallTarget> one;
    size_t n = 0;
    for (const auto& [f, k] : candidates) {
      // Step 0 counts only the file's own definitions; step 1 counts those in other files of the
      // unit.
      const bool here = step == 0 ? f == file : f != file && in_unit(f);
      if (!here) continue;
      ++n;
      one = CallTarget{f, k, 1.0};
    }
    if (n == 1) return one;
    // Two or more candidates end the binding with none rather than falling through; for example, a
    // file defining f twice under an #if binds no call to f.
    if (n > 1) return std::nullopt;
  }
  // 3. Linked from another translation unit, as declared in this one.
  bool declared = false;
  for (uint32_t f : unit) declared = declared || sorted_has(facts_[f].declared, call.name);
  if (!declared) return std::nullopt;
  std::optional<CallTarget> one;
  size_t n = 0;
  // Steps 1 and 2 found nothing, so every candidate here lies outside the unit, and a static one
  // cannot be linked in from there.
  for (const auto& [f, k] : candidates) {
    if (facts_[f].functions[k].is_static) continue;
    ++n;
    one = CallTarget{f, k, 0.9};
  }
  return n == 1 ? one : std::nullopt;
}

}  // namespace vexlin::c
