// How the matching works. Files are visited in node order. A derived tested
// name is looked up first among File node names (the later of two equally
// named files wins); failing that, among the last components of the File
// nodes' paths. A file without a derived name but inside a test directory is
// looked up by its own name among the paths outside test directories.
//
// The path candidates are scanned in one fixed order, the order in which
// their paths first appear in the node sequence. Instead of scanning all
// paths per test file, the candidates are grouped by last component ahead of
// time (once for all paths, once for paths outside test directories); a group
// holds each File node at most once, so finding its first member that is not
// the test file itself takes at most two steps.
#include "core/enrich/tests_pass.h"

#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/mapped_allocator.h"
#include "core/base/text.h"

namespace vexlin {
namespace {

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return is_valid_utf8(last) ? last : std::string_view();
}

using ComponentIndex = std::pmr::unordered_map<std::string_view, std::pmr::vector<uint64_t>>;

std::optional<uint64_t> first_other(const ComponentIndex& index, std::string_view component,
                                    uint64_t own_id) {
  auto it = index.find(component);
  if (it == index.end()) return std::nullopt;
  for (uint64_t id : it->second) {
    if (id != own_id) return id;
  }
  return std::nullopt;
}

// A JUnit test under a Maven test root, src/test/java/p/FooTest.java (or
// FooTests.java), tests the class of its own package in the same module's
// main root, src/main/java/p/Foo.java; never a file of that name elsewhere.
std::optional<std::string> junit_tested_path(std::string_view path) {
  constexpr std::string_view kTestRoot = "src/test/java/";
  size_t root = 0;
  if (!path.starts_with(kTestRoot)) {
    root = path.find("/src/test/java/");
    if (root == std::string_view::npos) return std::nullopt;
    ++root;
  }
  std::string_view stem;
  for (std::string_view suffix : {"Tests.java", "Test.java"}) {
    if (path.ends_with(suffix)) {
      stem = path.substr(0, path.size() - suffix.size());
      break;
    }
  }
  if (stem.size() <= root + kTestRoot.size() || stem.ends_with("/")) return std::nullopt;
  std::string tested(path.substr(0, root));
  tested.append("src/main/java/").append(stem.substr(root + kTestRoot.size())).append(".java");
  return tested;
}

// A Rust test file's tested file, among the candidates in order (the first
// that exists wins):
// - an integration test, `pkg/tests/a/x.rs`: `pkg/src/a/x.rs`, then the
//   crate it tests, `pkg/src/lib.rs` or `pkg/src/main.rs`;
// - a test module in its own file, `d/tests.rs` or `d/test.rs` (declared by
//   `#[cfg(test)] mod tests;`): the module that declares it, `d/mod.rs`,
//   `d.rs`, `d/lib.rs` or `d/main.rs`.
// Any other Rust file has none (its `#[test]` functions sit beside what
// they test).
std::vector<std::string> rust_tested_paths(std::string_view path) {
  std::vector<std::string> out;
  // The innermost `tests` folder: the paths may be absolute.
  size_t tests = path.starts_with("tests/") ? 0 : path.rfind("/tests/");
  if (tests != std::string_view::npos) {
    if (tests > 0) ++tests;
    const std::string package(path.substr(0, tests));
    out.push_back(package + "src/" + std::string(path.substr(tests + 6)));
    out.push_back(package + "src/lib.rs");
    out.push_back(package + "src/main.rs");
    return out;
  }
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name != "tests.rs" && name != "test.rs") return out;
  const std::string dir(slash == std::string_view::npos ? std::string_view()
                                                        : path.substr(0, slash));
  const std::string prefix = dir.empty() ? std::string() : dir + "/";
  out.push_back(prefix + "mod.rs");
  if (!dir.empty()) out.push_back(dir + ".rs");
  out.push_back(prefix + "lib.rs");
  out.push_back(prefix + "main.rs");
  return out;
}

// A Ruby test's tested file name: `x_spec.rb` (RSpec), `x_test.rb`,
// `test_x.rb` (Minitest) or `spec_x.rb` (minitest/spec, as Rack names them)
// test `x.rb`; and the paths it is looked for at
// first: the test's path with its `spec/` or `test/` folder read as `lib/`,
// then as `app/` (`spec/models/user_spec.rb` -> `app/models/user.rb`).
std::optional<std::string> ruby_tested_name(std::string_view name) {
  if (name.ends_with("_spec.rb") && name.size() > 8) {
    return std::string(name.substr(0, name.size() - 8)) + ".rb";
  }
  if (name.ends_with("_test.rb") && name.size() > 8) {
    return std::string(name.substr(0, name.size() - 8)) + ".rb";
  }
  if ((name.starts_with("test_") || name.starts_with("spec_")) && name.ends_with(".rb") &&
      name.size() > 8) {
    return std::string(name.substr(5));
  }
  return std::nullopt;
}

std::vector<std::string> ruby_mirrored_paths(std::string_view path, std::string_view tested) {
  std::vector<std::string> out;
  for (std::string_view inner : {"/spec/", "/test/"}) {
    const std::string_view folder = inner.substr(1);
    size_t at = path.starts_with(folder) ? 0 : path.rfind(inner);
    if (at == std::string_view::npos) continue;
    if (!path.starts_with(folder)) ++at;
    const size_t slash = path.rfind('/');
    const std::string_view middle = path.substr(at + folder.size(), slash + 1 - at - folder.size());
    for (std::string_view root : {"lib/", "app/"}) {
      out.push_back(std::string(path.substr(0, at)) + std::string(root) + std::string(middle) +
                    std::string(tested));
    }
    break;
  }
  return out;
}

// A PHPUnit test P/tests/R/FooTest.php (or under test/) tests the class
// file P/D/R/Foo.php of a source folder D beside the tests (src/, lib/, the
// package's own folder), when exactly one such file exists.
struct PhpUnitTest {
  std::string_view prefix;  // P/, or empty
  std::string rest;         // R/Foo.php
};
std::optional<PhpUnitTest> phpunit_test(std::string_view path) {
  if (!path.ends_with("Test.php")) return std::nullopt;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string_view::npos;
       start = slash + 1, slash = path.find('/', start)) {
    const std::string_view part = path.substr(start, slash - start);
    if (part != "tests" && part != "test") continue;
    const std::string_view stem = path.substr(slash + 1, path.size() - slash - 1 - 8);
    if (stem.empty() || stem.ends_with('/')) return std::nullopt;
    return PhpUnitTest{path.substr(0, start), std::string(stem) + ".php"};
  }
  return std::nullopt;
}

}  // namespace

bool in_test_directory(std::string_view path) {
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;  // a single part
  size_t start = 0;
  while (slash != std::string_view::npos) {
    std::string_view part = path.substr(start, slash - start);
    if (part == "test" || part == "tests" || part == "spec" || part == "__tests__") return true;
    start = slash + 1;
    slash = path.find('/', start);
  }
  return false;  // the last part never counts
}

std::optional<std::string> tested_file_name(std::string_view name) {
  if (name.starts_with("test_") && name.size() >= 8 && name.ends_with(".py")) {
    return std::string(name.substr(5));
  }
  if (name.ends_with("_test.py")) {
    return std::string(name.substr(0, name.size() - 8)) + ".py";
  }
  for (std::string_view ext : {"js", "ts", "tsx"}) {
    for (std::string_view marker : {".test.", ".spec."}) {
      if (name.size() >= marker.size() + ext.size() && name.ends_with(ext) &&
          name.substr(0, name.size() - ext.size()).ends_with(marker)) {
        std::string tested(name.substr(0, name.size() - ext.size() - marker.size()));
        tested += '.';
        tested += ext;
        return tested;
      }
    }
  }
  return std::nullopt;
}

void link_tests(CodeGraph& graph) {
  struct FileEntry {
    uint64_t id;
    std::string_view name;
  };
  // Every map of the pass lives in one arena, freed at once at the end.
  MappedResource mapped;
  std::pmr::monotonic_buffer_resource arena(1 << 20, &mapped);
  std::pmr::vector<FileEntry> files(&arena);
  std::pmr::unordered_map<std::string_view, uint64_t> by_name(&arena);
  // Path index in first-appearance order; a repeated path takes the later id.
  std::pmr::vector<std::pair<std::string_view, uint64_t>> paths(&arena);
  std::pmr::unordered_map<std::string_view, size_t> path_slot(&arena);
  for (const Node& node : graph.nodes()) {
    if (node.label != NodeLabel::kFile) continue;
    files.push_back({node.id, node.name});
    by_name.insert_or_assign(std::string_view(node.name), node.id);
    if (!node.file_path) continue;
    auto [it, inserted] = path_slot.try_emplace(std::string_view(*node.file_path), paths.size());
    if (inserted) {
      paths.emplace_back(*node.file_path, node.id);
    } else {
      paths[it->second].second = node.id;
    }
  }
  ComponentIndex all_by_component(&arena);
  ComponentIndex outside_tests_by_component(&arena);
  for (const auto& [path, id] : paths) {
    std::string_view component = last_component(path);
    all_by_component[component].push_back(id);
    if (!in_test_directory(path)) outside_tests_by_component[component].push_back(id);
  }

  std::pmr::unordered_map<uint64_t, std::string_view> path_of(&arena);
  for (const auto& [path, id] : paths) path_of.insert_or_assign(id, path);

  std::pmr::vector<std::pair<uint64_t, uint64_t>> pairs(&arena);
  for (const FileEntry& file : files) {
    std::string_view path;
    if (auto pos = graph.find_by_id(file.id)) {
      const Node& node = graph.node_at(*pos);
      if (node.file_path) path = *node.file_path;
    }
    bool in_tests = in_test_directory(path);
    if (file.name.ends_with("_test.go")) {
      // A Go test sits in the package it tests: x_test.go tests the x.go of
      // its own directory, never a file of that name in another package.
      const size_t slash = path.rfind('/');
      std::string tested(slash == std::string_view::npos ? std::string_view()
                                                         : path.substr(0, slash + 1));
      tested.append(file.name.substr(0, file.name.size() - 8)).append(".go");
      auto it = path_slot.find(std::string_view(tested));
      if (it != path_slot.end() && paths[it->second].second != file.id) {
        pairs.emplace_back(file.id, paths[it->second].second);
      }
      continue;
    }
    if (path.ends_with(".rs")) {
      for (const std::string& tested : rust_tested_paths(path)) {
        auto it = path_slot.find(std::string_view(tested));
        if (it == path_slot.end()) continue;
        if (paths[it->second].second != file.id)
          pairs.emplace_back(file.id, paths[it->second].second);
        break;
      }
      continue;
    }
    if (path.ends_with(".rb")) {
      std::optional<std::string> tested = ruby_tested_name(file.name);
      if (!tested) continue;
      bool linked = false;
      for (const std::string& candidate : ruby_mirrored_paths(path, *tested)) {
        auto it = path_slot.find(std::string_view(candidate));
        if (it == path_slot.end() || paths[it->second].second == file.id) continue;
        pairs.emplace_back(file.id, paths[it->second].second);
        linked = true;
        break;
      }
      if (!linked) {
        if (auto other = first_other(outside_tests_by_component, *tested, file.id)) {
          pairs.emplace_back(file.id, *other);
        }
      }
      continue;
    }
    if (std::optional<std::string> tested = junit_tested_path(path)) {
      auto it = path_slot.find(std::string_view(*tested));
      if (it != path_slot.end() && paths[it->second].second != file.id) {
        pairs.emplace_back(file.id, paths[it->second].second);
      }
      continue;
    }
    if (std::optional<PhpUnitTest> t = phpunit_test(path)) {
      const std::string_view name = last_component(t->rest);
      std::optional<uint64_t> found;
      bool several = false;
      if (auto it = outside_tests_by_component.find(name); it != outside_tests_by_component.end()) {
        for (uint64_t id : it->second) {
          const std::string_view p = path_of[id];
          if (!p.starts_with(t->prefix)) continue;
          const std::string_view below = p.substr(t->prefix.size());
          const size_t slash = below.find('/');
          if (slash == std::string_view::npos || below.substr(slash + 1) != t->rest) continue;
          several = several || (found && *found != id);
          found = id;
        }
      }
      if (found && !several && *found != file.id) pairs.emplace_back(file.id, *found);
      continue;
    }
    if (std::optional<std::string> tested = tested_file_name(file.name)) {
      auto named = by_name.find(std::string_view(*tested));
      if (named != by_name.end() && named->second != file.id) {
        pairs.emplace_back(file.id, named->second);
      } else if (auto other = first_other(all_by_component, *tested, file.id)) {
        pairs.emplace_back(file.id, *other);
      }
    } else if (in_tests) {
      if (auto other = first_other(outside_tests_by_component, file.name, file.id)) {
        pairs.emplace_back(file.id, *other);
      }
    }
  }

  for (const auto& [test_id, tested_id] : pairs) {
    Edge edge;
    edge.source_id = test_id;
    edge.target_id = tested_id;
    edge.edge_type = EdgeType::kTestsFile;
    (void)graph.add_edge(std::move(edge));
  }
}

}  // namespace vexlin
