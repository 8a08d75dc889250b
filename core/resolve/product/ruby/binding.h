// Binds the calls of Ruby files to definitions of the repository through the
// files' facts (facts.h). Classes and modules are joined by their full
// constant names across files (a class reopened in another file is the same
// class); a constant is looked up as Ruby does, through the lexical nesting
// around the reference, innermost first, then from the top.
//
// A call binds when exactly one definition answers:
//   Const.m, A::B.m      the singleton method m of that class     1.0
//   Const.new            its `initialize`                          1.0
//   self.m, m(...)       the method m of the class `self` is in
//                        (singleton or instance, as `self` is)     0.9
// Methods are looked up in the class, then its superclasses in the
// repository, but never past a class whose body includes, extends or
// prepends a module (a module's method would come first, and modules are
// not followed). A `def` outside any class answers `m(...)` made outside
// any class. Anything else binds nothing: method_missing, define_method,
// calls on other receivers, other gems and Ruby's own library.
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/resolve/product/ruby/facts.h"

namespace vexlin::ruby {

inline constexpr double kByName = 1.0;
inline constexpr double kBySelf = 0.9;

struct CallTarget {
  uint32_t file = 0;
  uint32_t item = 0;
  double confidence = kByName;
};

class Binder {
 public:
  explicit Binder(std::vector<Facts> files);

  const Facts& facts(uint32_t file) const { return files_[file]; }
  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

 private:
  struct Ref {
    uint32_t file;
    uint32_t item;
  };
  struct ClassInfo {
    std::string superclass;  // its full name, "" when none in the repository
    bool mixes = false;
  };

  std::optional<std::string> resolve_const(std::string_view path,
                                           const std::vector<std::string>& nesting) const;
  // The method `key_tail` ("#m" or ".m") of cls or its superclasses.
  const std::vector<Ref>* find_method(const std::string& cls, const std::string& tail) const;

  std::vector<Facts> files_;
  std::unordered_map<std::string, ClassInfo> classes_;
  std::unordered_map<std::string, std::vector<Ref>> methods_;    // "A::B#m", "A::B.m"
  std::unordered_map<std::string, std::vector<Ref>> functions_;  // top-level defs
};

}  // namespace vexlin::ruby
