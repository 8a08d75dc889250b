// Binds the calls of PHP files by the fully qualified names their facts
// hold (names are case-insensitive, as PHP's are):
//   f()                a function of that name (inside a namespace: the
//                      namespace's, else the global one)           -> 1.0
//   new C, C::m()      C's constructor or method m, found in C, its traits,
//                      its parents, then its interfaces            -> 1.0
//   self::m(), parent::m(), new self / new parent                 -> 1.0
//   static::m(), $this->m()   from the class around (a subclass
//                      may override)                               -> 0.9
//   $x->m()            $x a parameter of one declared class type   -> 0.9
// A class declared in several files is the one PSR-4 (composer.json's
// autoload and autoload-dev) puts at its path; failing that, none. A method
// that a part of the hierarchy outside the repository may declare, and any
// other receiver, bind nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/resolve/product/php/facts.h"

namespace vexlin::php {

struct CallTarget {
  uint32_t file;
  uint32_t function;
  double confidence;
};

// composer.json's PSR-4 prefixes: namespace prefix ("App\") -> folders,
// relative to the repository.
using Psr4 = std::vector<std::pair<std::string, std::vector<std::string>>>;

class Binder {
 public:
  Binder(std::vector<Facts> facts, const std::vector<std::string_view>& paths, Psr4 psr4);

  const Facts& facts(uint32_t file) const { return facts_[file]; }
  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

  // The PSR-4 prefixes of a composer.json text (autoload and autoload-dev).
  static Psr4 read_psr4(std::string_view composer_json);
  // root/composer.json's; root ends in '/'.
  static Psr4 read_psr4_at(std::string_view root);

 private:
  using TypeRef = std::pair<uint32_t, uint32_t>;  // file, type
  std::optional<TypeRef> type(std::string_view fqn) const;
  // The method `name` (lower case) of a type; complete is cleared when a
  // part of the hierarchy is outside the repository.
  std::optional<std::pair<uint32_t, uint32_t>> method(TypeRef t, const std::string& name,
                                                      bool& complete, int depth) const;

  std::vector<Facts> facts_;
  std::vector<std::string> paths_;
  Psr4 psr4_;
  std::unordered_map<std::string, std::vector<TypeRef>> types_;  // lower-case fqn
  std::unordered_map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> functions_;
  // per file, per type: lower-case method name -> function
  std::vector<std::vector<std::unordered_map<std::string, uint32_t>>> methods_;
};

}  // namespace vexlin::php
