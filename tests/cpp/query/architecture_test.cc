// The architecture overview: languages, top files, packages in both path
// forms, and the summary.
#include <gtest/gtest.h>

#include "core/query/queries.h"
#include "tests/cpp/query/query_fixture.h"

namespace vexlin {
namespace {

using testing::add;
using testing::make_edge;
using testing::TempDir;
using V = std::vector<std::string>;

Architecture architecture_of(const CodeGraph& graph, std::string_view project = "proj") {
  TempDir dir;
  Store store = testing::store_with(dir, graph);
  Result<Architecture> arch = get_architecture(store, project);
  EXPECT_TRUE(arch.ok()) << arch.error().display();
  return arch.ok() ? std::move(arch).value() : Architecture{};
}

TEST(Architecture, EmptyDatabase) {
  TempDir dir;
  Result<Store> store = Store::open(dir.file("fresh.grph"));
  ASSERT_TRUE(store.ok());
  Result<Architecture> arch = get_architecture(*store, "any name");
  ASSERT_TRUE(arch.ok());
  EXPECT_EQ(arch->project_name, "any name");
  EXPECT_TRUE(arch->languages.empty());
  EXPECT_TRUE(arch->top_files.empty());
  EXPECT_TRUE(arch->entry_points.empty());
  EXPECT_TRUE(arch->packages.empty());
  EXPECT_EQ(arch->summary, "0 nodes, 0 edges");
}

// An index of /r whose src/a.py defines one function: File nodes carry the
// walk path, definitions the relative one, and both directories are listed.
TEST(Architecture, BothPathForms) {
  CodeGraph graph("r", "/r");
  uint64_t project = add(graph, NodeLabel::kProject, "r", "r");
  uint64_t folder = add(graph, NodeLabel::kFolder, "src", "r::__folder__::src");
  uint64_t file = add(graph, NodeLabel::kFile, "a.py", "r::src/a.py::__file__", "/r/src/a.py");
  uint64_t fn = add(graph, NodeLabel::kFunction, "f", "r::src/a.py::f", "src/a.py", 1, 2);
  graph.add_edge(make_edge(project, folder, EdgeType::kContainsFolder));
  graph.add_edge(make_edge(folder, file, EdgeType::kContainsFile));
  graph.add_edge(make_edge(file, fn, EdgeType::kContainsFile));
  Architecture arch = architecture_of(graph, "r");
  EXPECT_EQ(arch.project_name, "r");
  EXPECT_EQ(arch.languages, V{"Python"});
  EXPECT_EQ(arch.top_files, V{"/r/src/a.py"});
  EXPECT_EQ(arch.packages, (V{"/r/src", "src"}));
  EXPECT_TRUE(arch.entry_points.empty());
  EXPECT_EQ(arch.summary, "4 nodes, 3 edges");
}

TEST(Architecture, LanguagesFilesAndPackages) {
  CodeGraph graph("p", "");
  auto file = [&](std::string path) {
    add(graph, NodeLabel::kFile, path, "p::" + path + "::__file__", path);
  };
  // 25 File nodes: Zeta sorts before alpha by bytes.
  for (int i = 0; i < 23; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lib/m%02d.py", 22 - i);
    file(name);
  }
  file("Zeta.py");
  file("alpha.py");
  // The same path under a second qualified name is listed once.
  add(graph, NodeLabel::kFile, "Zeta.py", "p::dup::__file__", "Zeta.py");
  file("web/app.jsx");  // no language, but a package and a top file
  file("web/view.tsx");
  file("web/app.ts");
  file("web/app.JS");
  file("/abs.mjs");
  // Definitions contribute languages and packages, never top files.
  add(graph, NodeLabel::kFunction, "f", "p::js/x.js::f", "js/x.js", 1, 1);
  add(graph, NodeLabel::kClass, "C", "p::deep/er/c.py::C", "deep/er/c.py", 1, 1);
  add(graph, NodeLabel::kRoute, "/x", "route:GET:/x");  // no file path: ignored

  Architecture arch = architecture_of(graph);
  EXPECT_EQ(arch.languages, (V{"JavaScript", "Python", "TypeScript"}));
  V top = {"/abs.mjs", "Zeta.py", "alpha.py"};
  for (int i = 0; i < 17; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "lib/m%02d.py", i);
    top.push_back(name);
  }
  EXPECT_EQ(arch.top_files, top);
  EXPECT_EQ(arch.packages, (V{"/", "deep/er", "js", "lib", "web"}));
  EXPECT_EQ(arch.summary, std::to_string(graph.node_count()) + " nodes, 0 edges");
}

TEST(Architecture, FilesAtTheTopHaveNoPackage) {
  CodeGraph graph("p", "");
  add(graph, NodeLabel::kFile, "a.py", "p::a.py::__file__", "a.py");
  add(graph, NodeLabel::kFunction, "f", "p::a.py::f", "a.py", 1, 1);
  Architecture arch = architecture_of(graph);
  EXPECT_TRUE(arch.packages.empty());
  EXPECT_EQ(arch.top_files, V{"a.py"});
}

}  // namespace
}  // namespace vexlin
