// Binds the calls of Rust files to definitions of the repository through the
// files' facts (facts.h), joined into crates by the module tree.
//
// The module tree. A crate root is a `lib.rs`, `main.rs` or `build.rs`, or a
// file directly in a `bin/`, `tests/`, `examples/` or `benches/` folder. A
// `mod x;` in a root, or in a `mod.rs`, is the file `x.rs` or `x/mod.rs` of
// the same folder; in any other file `d/f.rs` it is `d/f/x.rs` or
// `d/f/x/mod.rs` (inline modules around the declaration add their names as
// folders). A file no crate root reaches has no crate: paths from it that
// start at `crate` or `super` bind nothing. (`#[path]` attributes are not
// read.)
//
// Paths resolve as rustc resolves them, where the facts say enough: the
// first segment is `crate`, `self`, `super`, or a name in scope (an item of
// the function body, a `use` of the body, an item or child module of the
// module, a `use` of the module, then its glob imports, of which only one
// may answer); each further segment is an item or child module of a module
// (its `use`s count as re-exports), or a method of a type or trait (the
// functions of every `impl` of that type, the functions a trait lists). A
// library crate is also known by its folder's name (`-` read as `_`) from
// the other crates of the repository.
//
// A call binds when exactly one definition answers:
//   f(), a::b::f(), Type::new(), Self::new(), Trait::m(x)   kByName (1.0)
//   x.m()  x `self`, or a local whose type the facts state: the method m of
//          that type (or trait)                               kByType (0.9)
// Anything else binds nothing (a method a trait provides by default and
// the type does not override, a method through `Deref`, macros, calls of
// other crates): no edge rather than a guess.
//
// Read-only after construction: calls may be bound from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/resolve/product/rust/facts.h"

namespace vexlin::rust {

inline constexpr double kByName = 1.0;
inline constexpr double kByType = 0.9;

struct CallTarget {
  uint32_t file = 0;  // index into the binder's files
  uint32_t item = 0;  // the definition in that file
  double confidence = kByName;
};

class Binder {
 public:
  // files[i] holds the facts of the Rust file at rel_paths[i]; root_name is
  // the repository folder's own name (the package name of a crate at the
  // top).
  Binder(std::vector<Facts> files, const std::vector<std::string_view>& rel_paths,
         std::string_view root_name);

  const Facts& facts(uint32_t file) const { return files_[file]; }
  std::optional<CallTarget> bind(uint32_t file, const Call& call) const;

  // For tests: the module path of a file ("crate::a::b"), empty when no
  // crate root reaches it.
  std::string module_path(uint32_t file) const;

 private:
  // A module, or an item of a file.
  struct Ref {
    bool module = false;
    uint32_t a = 0;  // module: its id; item: its file
    uint32_t b = 0;  // item: its index
    bool operator==(const Ref&) const = default;
  };
  struct ModuleNode {
    uint32_t file;
    uint32_t local;
    uint32_t parent = kNone;
    uint32_t crate = kNone;  // the crate root's module, kNone when unreached
    std::string name;
    std::unordered_map<std::string, std::vector<Ref>> names;
    std::vector<uint32_t> uses;  // this file's uses of this module (outside bodies)
  };
  using Refs = std::vector<Ref>;

  uint32_t module_id(uint32_t file, uint32_t local) const { return first_module_[file] + local; }
  Refs resolve(uint32_t module, std::span<const std::string> path, uint32_t file, uint32_t in_fn,
               int depth) const;
  Refs first_segment(uint32_t module, const std::string& name, uint32_t file, uint32_t in_fn,
                     int depth) const;
  Refs in_module(uint32_t module, const std::string& name, int depth) const;
  Refs next_segment(const Refs& from, const std::string& name, int depth) const;
  std::optional<Ref> type_of(uint32_t module, std::string_view text, uint32_t file, uint32_t in_fn,
                             int depth) const;
  const Item& item(Ref r) const { return files_[r.a].items[r.b]; }

  std::vector<Facts> files_;
  std::vector<uint32_t> first_module_;  // per file: the id of its module 0
  std::vector<ModuleNode> modules_;
  // Library crates by name: their root modules.
  std::unordered_map<std::string, uint32_t> libraries_;
  // The methods of a type or trait (keyed by its file and item), by name.
  std::unordered_map<uint64_t, std::unordered_map<std::string, Refs>> methods_;
};

}  // namespace vexlin::rust
