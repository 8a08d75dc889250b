/*
 * Indexes every file's classes, modules, methods and top-level functions once, then binds calls
 * against these indexes without changing them. The constructor runs in two passes because
 * superclass names are resolved as constants, and that needs every class name registered first.
 * bind resolves a constant receiver through resolve_const and then walks superclasses through
 * find_method.
 */
#include "core/resolve/product/ruby/binding.h"

namespace vexlin::ruby {
namespace {

// Superclass chains longer than this are not followed (a cycle ends too).
constexpr int kMaxChain = 32;

}  // namespace

// Methods are keyed by owner, then '#' or '.', then the name. A method defined twice under one key
// leaves two Refs, which bind later treats as ambiguous.
Binder::Binder(std::vector<Facts> files) : files_(std::move(files)) {
  for (uint32_t f = 0; f < files_.size(); ++f) {
    for (uint32_t i = 0; i < files_[f].items.size(); ++i) {
      const Item& it = files_[f].items[i];
      switch (it.kind) {
        case ItemKind::kModule:
        case ItemKind::kClass:
          // try_emplace leaves an existing entry alone, so a class written in two files keeps one
          // ClassInfo.
          classes_.try_emplace(it.name);
          break;
        case ItemKind::kInstanceMethod:
          methods_[it.owner + "#" + it.name].push_back(Ref{f, i});
          break;
        case ItemKind::kSingletonMethod:
          methods_[it.owner + "." + it.name].push_back(Ref{f, i});
          break;
        case ItemKind::kFunction:
          functions_[it.name].push_back(Ref{f, i});
          break;
      }
    }
  }
  // Superclasses and mixins once every class name is known. Two different
  // superclasses written for one class (an error Ruby reports) leave none.
  std::unordered_map<std::string, bool> conflict;
  for (const Facts& facts : files_) {
    for (const Item& it : facts.items) {
      if (it.kind != ItemKind::kModule && it.kind != ItemKind::kClass) continue;
      ClassInfo& info = classes_[it.name];
      // The class counts as mixing when any one of its bodies mixes.
      info.mixes = info.mixes || it.mixes;
      if (it.superclass.empty()) continue;
      // The superclass is resolved from the nesting around the class, so `class B < A` inside
      // module M finds M::A before ::A.
      std::optional<std::string> sup = resolve_const(it.superclass, it.nesting);
      const std::string full = sup ? *sup : std::string();
      if (!info.superclass.empty() && info.superclass != full) conflict[it.name] = true;
      // The first resolved name is kept; a later, different name only marks the conflict.
      if (info.superclass.empty()) info.superclass = full;
      // A superclass outside the repository: methods may come from it.
      if (!sup) info.mixes = true;
    }
  }
  for (const auto& [name, bad] : conflict) {
    // A conflicting class loses its superclass and counts as mixing, so find_method still finds
    // its own methods but never looks above it.
    if (bad) classes_[name] = ClassInfo{std::string(), true};
  }
}

// Returns a full name only for a constant of the repository. The first segment is tried under each
// nesting entry, innermost first, then from the top, and the rest is appended unchanged. For A::C
// in nesting [M::N, M] with M::A and M::A::C known, the result is M::A::C.
std::optional<std::string> Binder::resolve_const(std::string_view path,
                                                 const std::vector<std::string>& nesting) const {
  if (path.empty()) return std::nullopt;
  // A leading :: skips the nesting; the rest must name a known class as it stands.
  if (path.starts_with("::")) {
    std::string full(path.substr(2));
    if (classes_.count(full) > 0) return full;
    return std::nullopt;
  }
  const size_t sep = path.find("::");
  const std::string_view first = path.substr(0, sep);
  const std::string_view rest =
      sep == std::string_view::npos ? std::string_view() : path.substr(sep);
  std::string base;
  for (const std::string& n : nesting) {
    std::string candidate = n + "::" + std::string(first);
    if (classes_.count(candidate) > 0) {
      base = std::move(candidate);
      break;
    }
  }
  // Only the first scope that holds the first segment is used: if the full path is missing there,
  // no outer scope is tried.
  if (base.empty()) {
    if (classes_.count(std::string(first)) == 0) return std::nullopt;
    base = std::string(first);
  }
  std::string full = base + std::string(rest);
  if (classes_.count(full) == 0) return std::nullopt;
  return full;
}

// cls itself is checked first, so a mixing class's own methods still bind. Only the step up to a
// superclass is refused, for a mixing class or one not in classes_.
const std::vector<Binder::Ref>* Binder::find_method(const std::string& cls,
                                                    const std::string& tail) const {
  std::string c = cls;
  for (int i = 0; i < kMaxChain && !c.empty(); ++i) {
    if (auto it = methods_.find(c + tail); it != methods_.end()) return &it->second;
    auto info = classes_.find(c);
    if (info == classes_.end() || info->second.mixes) return nullptr;
    c = info->second.superclass;
  }
  return nullptr;
}

// The file argument goes unused; everything needed travels in the call.
std::optional<CallTarget> Binder::bind(uint32_t, const Call& call) const {
  const std::vector<Ref>* refs = nullptr;
  double confidence = kByName;
  // A constant receiver: Foo.new binds to Foo's initialize and Foo.bar to its singleton method
  // bar, each searched up the superclasses.
  if (!call.receiver.empty() && call.receiver != "self") {
    std::optional<std::string> cls = resolve_const(call.receiver, call.nesting);
    if (!cls) return std::nullopt;
    refs =
        call.name == "new" ? find_method(*cls, "#initialize") : find_method(*cls, "." + call.name);
  } else if (call.self_class.empty()) {
    if (auto it = functions_.find(call.name); it != functions_.end()) refs = &it->second;
    confidence = kBySelf;
  } else {
    // The method kind follows self: a singleton method in a class body or `class << self`, an
    // instance method inside an instance method.
    refs = find_method(call.self_class, (call.singleton ? "." : "#") + call.name);
    confidence = kBySelf;
  }
  // Two definitions under one key are ambiguous and bind nothing.
  if (refs == nullptr || refs->size() != 1) return std::nullopt;
  return CallTarget{refs->front().file, refs->front().item, confidence};
}

}  // namespace vexlin::ruby
