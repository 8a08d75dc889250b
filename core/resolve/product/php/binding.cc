/*
 * Builds name tables from the PHP facts of every file and binds one call to one function or
 * method. read_psr4 walks composer.json with a small JSON reader and keeps the folders of the
 * autoload and autoload-dev psr-4 prefixes. The constructor indexes types and free functions by
 * lower-cased fqn, and each type's methods by lower-cased name. bind picks a starting type by call
 * kind; method then searches that type, its traits, its parent and its interfaces, each found
 * through type(), which settles a class declared in several files by its PSR-4 path.
 */
#include "core/resolve/product/php/binding.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "core/walk/unique_fd.h"

namespace vexlin::php {
namespace {

// 4 << 20 is 4 MiB; read_small_file gives none for a larger file.
constexpr size_t kMostComposerBytes = 4 << 20;
// Bounds method's recursion, so a cycle such as A extends B, B extends A ends with complete
// cleared.
constexpr int kMostDepth = 32;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // ASCII letters only; every other byte, UTF-8 included, stays as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads in 64 KiB chunks; none when the file can't be opened, a read fails, or the text grows past
// kMostComposerBytes.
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
    // Checked after each append, so at most one buffer beyond the limit is held before giving up.
    if (text.size() > kMostComposerBytes) return std::nullopt;
  }
  return text;
}

// Just enough JSON for composer.json: values are objects, arrays, strings
// or other scalars (skipped); a malformed text reads as nothing.
class Json {
 public:
  explicit Json(std::string_view s) : s_(s) {}

  // Calls on_string(path, value) for every string value, path being the
  // object keys above it.
  template <class F>
  bool read(F&& on_string) {
    std::vector<std::string> path;
    // The text must be exactly one value followed only by whitespace; anything after it makes the
    // whole text nothing.
    return value(path, on_string, 0) && (ws(), i_ == s_.size());
  }

 private:
  template <class F>
  bool value(std::vector<std::string>& path, F& on_string, int depth) {
    ws();
    // Nesting deeper than 64 fails, which keeps the recursion bounded.
    if (i_ >= s_.size() || depth > 64) return false;
    const char c = s_[i_];
    if (c == '"') {
      std::optional<std::string> v = string();
      if (!v) return false;
      // Only string values are reported; keys become path entries instead.
      on_string(path, *v);
      return true;
    }
    if (c == '{') {
      ++i_;
      ws();
      if (eat('}')) return true;
      do {
        ws();
        std::optional<std::string> key = string();
        ws();
        if (!key || !eat(':')) return false;
        path.push_back(std::move(*key));
        if (!value(path, on_string, depth + 1)) return false;
        path.pop_back();
        ws();
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      ++i_;
      ws();
      if (eat(']')) return true;
      do {
        // Array elements keep the array's path, so "App\\": ["src", "lib"] reports both folders
        // under the same key.
        if (!value(path, on_string, depth + 1)) return false;
        ws();
      } while (eat(','));
      return eat(']');
    }
    // Numbers, true, false and null are skipped up to the next delimiter or whitespace without
    // checking their spelling.
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && s_[i_] != ' ' &&
           s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '\t') {
      ++i_;
    }
    return true;
  }
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      // The character after a backslash is kept literally, so the JSON key "App\\\\" reads as App
      // followed by one backslash.
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out.push_back(s_[i_++]);
    }
    if (!eat('"')) return std::nullopt;
    return out;
  }
  void ws() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) {
      ++i_;
    }
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::string_view s_;
  size_t i_ = 0;
};

// "a/./b/" -> "a/b"; none above the top.
std::optional<std::string> normalize(std::string_view path) {
  // Empty parts (from "//" or a trailing '/') and "." are dropped and ".." removes the last kept
  // part; "src/../lib/" gives "lib", "" gives "" (the top), "../x" gives none.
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

}  // namespace

Psr4 Binder::read_psr4(std::string_view composer_json) {
  Psr4 out;
  bool ok = Json(composer_json).read([&](const std::vector<std::string>& path, std::string v) {
    // Only strings at autoload or autoload-dev, then psr-4, then a prefix key count, whether the
    // folder is given directly or inside an array.
    if (path.size() != 3 || (path[0] != "autoload" && path[0] != "autoload-dev") ||
        path[1] != "psr-4") {
      return;
    }
    std::string prefix = path[2];
    // "App" and "App\" become one prefix; the empty prefix, which matches every namespace, stays
    // empty.
    if (!prefix.empty() && prefix.back() != '\\') prefix.push_back('\\');
    std::optional<std::string> dir = normalize(v);
    if (!dir) return;
    // Linear search keeps the order prefixes first appear in; autoload-dev folders of a prefix
    // join the autoload ones.
    auto it =
        std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == prefix; });
    if (it == out.end()) {
      out.emplace_back(prefix, std::vector<std::string>{});
      it = out.end() - 1;
    }
    it->second.push_back(std::move(*dir));
  });
  // A malformed text gives no prefixes at all, not the ones read before the error.
  if (!ok) return {};
  return out;
}

Psr4 Binder::read_psr4_at(std::string_view root) {
  std::optional<std::string> text = read_small_file(std::string(root) + "composer.json");
  // No composer.json, an unreadable one or one over the size limit all give no prefixes.
  return text ? read_psr4(*text) : Psr4();
}

// paths needs an entry for each file of facts; the copies let type() compare a file's path with a
// PSR-4 path.
Binder::Binder(std::vector<Facts> facts, const std::vector<std::string_view>& paths, Psr4 psr4)
    : facts_(std::move(facts)), psr4_(std::move(psr4)) {
  methods_.resize(facts_.size());
  for (uint32_t i = 0; i < facts_.size(); ++i) {
    paths_.emplace_back(paths[i]);
    const Facts& f = facts_[i];
    methods_[i].resize(f.types.size());
    for (uint32_t t = 0; t < f.types.size(); ++t) {
      // Anonymous classes (empty fqn) are not indexed; a name declared in several files collects
      // every declaration.
      if (!f.types[t].fqn.empty()) types_[lower(f.types[t].fqn)].emplace_back(i, t);
    }
    for (uint32_t k = 0; k < f.functions.size(); ++k) {
      const Function& fn = f.functions[k];
      // Free functions are grouped by fqn across files; methods go under their type within the
      // same file.
      if (fn.type == kNone) {
        functions_[lower(fn.fqn)].emplace_back(i, k);
      } else {
        methods_[i][fn.type].emplace(lower(fn.name), k);  // the first of a name stays
      }
    }
  }
}

std::optional<Binder::TypeRef> Binder::type(std::string_view fqn) const {
  auto it = types_.find(lower(fqn));
  if (it == types_.end()) return std::nullopt;
  if (it->second.size() == 1) return it->second.front();
  // Declared in several files: the one at its PSR-4 path, if one is.
  std::optional<TypeRef> found;
  for (const auto& [prefix, dirs] : psr4_) {
    // The prefix matches case-insensitively, and the fqn must be longer than it.
    if (fqn.size() <= prefix.size() || lower(fqn.substr(0, prefix.size())) != lower(prefix)) {
      continue;
    }
    std::string rest(fqn.substr(prefix.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    for (const std::string& dir : dirs) {
      // Prefix "App\" with folder "src" and fqn "App\Http\Kernel": rest is "Http/Kernel", so want
      // is "src/Http/Kernel.php"; an empty folder gives "Http/Kernel.php". The path comparison is
      // case-sensitive.
      const std::string want = (dir.empty() ? rest : dir + "/" + rest) + ".php";
      for (const TypeRef& t : it->second) {
        if (paths_[t.first] != want) continue;
        // Two different declarations both at PSR-4 paths leave the name ambiguous; the same
        // declaration matched again is kept.
        if (found && *found != t) return std::nullopt;
        found = t;
      }
    }
  }
  return found;
}

std::optional<std::pair<uint32_t, uint32_t>> Binder::method(TypeRef t, const std::string& name,
                                                            bool& complete, int depth) const {
  if (depth > kMostDepth) {
    complete = false;
    return std::nullopt;
  }
  const auto& own = methods_[t.first][t.second];
  // The type's own method wins over any trait, parent or interface.
  if (auto it = own.find(name); it != own.end()) return std::make_pair(t.first, it->second);
  // In PHP's order; a part outside the repository ends the search, since
  // it may declare the method first.
  const Type& ty = facts_[t.first].types[t.second];
  // A name type() can't settle, unknown or ambiguous, clears complete.
  auto through = [&](const std::string& fqn) -> std::optional<std::pair<uint32_t, uint32_t>> {
    std::optional<TypeRef> next = type(fqn);
    if (!next) {
      complete = false;
      return std::nullopt;
    }
    return method(*next, name, complete, depth + 1);
  };
  for (const std::string& trait : ty.traits) {
    if (auto m = through(trait)) return m;
    // Once complete is cleared the search stops, so no later part of the hierarchy can answer for
    // a method the unknown part may declare.
    if (!complete) return std::nullopt;
  }
  if (!ty.parent.empty()) {
    if (auto m = through(ty.parent)) return m;
    if (!complete) return std::nullopt;
  }
  for (const std::string& iface : ty.interfaces) {
    if (auto m = through(iface)) return m;
    if (!complete) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<CallTarget> Binder::bind(uint32_t file, const Call& call) const {
  if (call.kind == CallKind::kFunction) {
    // target is tried before fallback; a name found in several files gives none rather than trying
    // the fallback.
    for (const std::string* name : {&call.target, &call.fallback}) {
      if (name->empty()) continue;
      auto it = functions_.find(lower(*name));
      if (it == functions_.end()) continue;
      if (it->second.size() != 1) return std::nullopt;
      return CallTarget{it->second.front().first, it->second.front().second, 1.0};
    }
    return std::nullopt;
  }
  std::optional<TypeRef> start;
  double confidence = 1.0;
  switch (call.kind) {
    case CallKind::kNew:
    case CallKind::kStatic:
      start = type(call.target);
      break;
    case CallKind::kTyped:
      start = type(call.target);
      confidence = 0.9;
      break;
    case CallKind::kSelf:
    case CallKind::kLate:
    case CallKind::kThis:
      // self, static and $this start at the enclosing type of the same file; at file scope (kNone)
      // there is no start.
      if (call.type != kNone) start = TypeRef{file, call.type};
      // self keeps 1.0; static and $this get 0.9.
      if (call.kind != CallKind::kSelf) confidence = 0.9;
      break;
    case CallKind::kParent:
      if (call.type != kNone) {
        // parent starts at the enclosing type's parent, looked up by name, with confidence 1.0.
        const std::string& parent = facts_[file].types[call.type].parent;
        if (!parent.empty()) start = type(parent);
      }
      break;
    // Returned from above already; listed so the switch names every kind.
    case CallKind::kFunction:
      break;
  }
  if (!start) return std::nullopt;
  bool complete = true;
  // Lower-cased to match methods_ keys; new C and new self reach here with name "__construct".
  std::optional<std::pair<uint32_t, uint32_t>> m = method(*start, lower(call.name), complete, 0);
  if (!m) return std::nullopt;
  return CallTarget{m->first, m->second, confidence};
}

}  // namespace vexlin::php
