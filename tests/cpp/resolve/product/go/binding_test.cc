// Go call binding over small repositories: each case is a few files (with
// go.mod module paths), the calls of one file, and the edges expected from
// them ("caller -> target confidence", qualified names without the project
// and path). What must bind nothing is as much the point as what binds.
#include "core/resolve/product/go/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/extract/parser.h"
#include "core/resolve/product/go/facts_pass.h"

namespace vexlin::go {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // rel_path, source

// Drops everything up to and including the last "::", leaving e.g. "Store.Add" from a method's
// qualified name, the form the expected edges use.
std::string short_name(const std::string& qn) { return qn.substr(qn.rfind("::") + 2); }

// The edges of the calls in files[0].
std::string bind_first(const Files& files, const Modules& modules) {
  // Facts and paths are filled in the same order, so file index 0 in the binder is files[0]; paths
  // are views into files, which outlives the binder here.
  std::vector<Facts> facts;
  std::vector<std::string_view> paths;
  for (const auto& [path, source] : files) {
    Result<TreePtr> tree = parse_source(source, Language::kGo, path);
    EXPECT_TRUE(tree.ok());
    std::vector<Definition> defs;
    facts.push_back(read_file(ts_tree_root_node(tree->get()), source, path, "proj", defs));
    paths.push_back(path);
  }
  // The binder takes the facts; from here on they are read back through binder.facts().
  Binder binder(std::move(facts), paths, modules);
  std::string out;
  const Facts& first = binder.facts(0);
  for (const Call& call : first.calls) {
    // bind gives nothing for a call that reaches no declaration in these files, and such a call
    // adds no line.
    std::optional<CallTarget> t = binder.bind(0, call);
    if (!t) continue;
    // A call outside any function has caller kNoDecl and prints as "(file)"; kByName prints "name"
    // and any other confidence "type".
    out +=
        (call.caller == kNoDecl ? "(file)" : short_name(first.decls[call.caller].qualified_name)) +
        " -> " + short_name(binder.facts(t->file).decls[t->decl].qualified_name) + " " +
        (t->confidence == kByName ? "name" : "type") + "\n";
  }
  // One line per bound call, in the order of files[0]'s calls, so the expected strings fix that
  // order too.
  return out;
}

// Both the module and the standard library map to the repository top, so an import like "fmt" is
// looked for in a fmt/ folder, which no case has, and "unsafe" in unsafe/.
Modules shop_module() {
  return Modules(
      std::vector<std::pair<std::string, std::string>>{{"example.com/shop", ""}, {"std", ""}});
}

// Store has a pointer method Add and a value method Save, Saver is an interface, New returns
// *Store and Open a (*Store, error) pair, and helper is unexported.
const std::string kStore =
    "package store\n"
    "type Store struct{}\n"
    "type Saver interface{ Save() }\n"
    "func New() *Store { return &Store{} }\n"
    "func Open() (*Store, error) { return nil, nil }\n"
    "func (s *Store) Add() {}\n"
    "func (s Store) Save() {}\n"
    "func helper() {}\n";

// "type" edges come from a receiver's declared type: the result of New, the first of Open's two
// results, a var of interface type, a &store.Store{} literal, a parameter or the method's own
// receiver. Calls by name, including the method expression Store.Save(...), are "name"; helper
// binds from main although it is unexported.
TEST(GoBinding, CallsBindAsTheCompilerResolvesThem) {
  // Cases that bind nothing: a callee outside the repository, a builtin, a conversion, a name
  // declared twice in one package (also once as a var), a package under another import path,
  // unsafe, the package's own helper called from its _test package, and methods reached through an
  // embedded type or a field.
  struct Case {
    const char* name;
    Files files;
    std::string edges;
  } cases[] = {
      {"PackageQualifiedThroughGoMod",
       {{"cmd/main.go",
         "package main\nimport \"example.com/shop/store\"\nfunc main() { store.New(); "
         "store.helper() }\n"},
        {"store/store.go", kStore}},
       "main -> New name\nmain -> helper name\n"},
      {"AnAliasedImport",
       {{"cmd/main.go",
         "package main\nimport st \"example.com/shop/store\"\nfunc main() { st.New() }\n"},
        {"store/store.go", kStore}},
       "main -> New name\n"},
      {"SamePackageAcrossFiles",
       {{"store/use.go", "package store\nfunc use() { helper(); New() }\n"},
        {"store/store.go", kStore}},
       "use -> helper name\nuse -> New name\n"},
      {"MethodsThroughDeclaredTypes",
       {{"cmd/main.go",
         "package main\nimport \"example.com/shop/store\"\n"
         "func main() {\n"
         "\ts := store.New()\n\ts.Add()\n"
         "\tt, err := store.Open()\n\tt.Save()\n"
         "\tvar v store.Saver\n\tv.Save()\n"
         "\tu := &store.Store{}\n\tu.Add()\n"
         "}\n"
         "func run(p *store.Store) { p.Save() }\n"},
        {"store/store.go", kStore}},
       "main -> New name\nmain -> Store.Add type\nmain -> Open name\nmain -> Store.Save type\n"
       "main -> Saver.Save type\nmain -> Store.Add type\nrun -> Store.Save type\n"},
      {"ReceiversAndMethodExpressions",
       {{"store/more.go",
         "package store\nfunc (s *Store) Both() { s.Add(); s.Save(); Store.Save(Store{}) }\n"},
        {"store/store.go", kStore}},
       "Store.Both -> Store.Add type\nStore.Both -> Store.Save type\n"
       "Store.Both -> Store.Save name\n"},
      {"ADotImport",
       {{"cmd/main.go",
         "package main\nimport . \"example.com/shop/store\"\nfunc main() { New() }\n"},
        {"store/store.go", kStore}},
       "main -> New name\n"},
      {"OutsideTheRepositoryBuiltinsAndConversionsBindNothing",
       {{"store/use.go",
         "package store\nimport \"fmt\"\nfunc use(x any) {\n\tfmt.Println()\n\tlen(\"\")\n"
         "\t_ = Store(Store{})\n\tvar b fmt.Stringer\n\tb.String()\n}\n"},
        {"store/store.go", kStore}},
       ""},
      {"ANameDefinedTwiceInThePackageBindsNothing",
       {{"p/use.go", "package p\nfunc use() { f() }\n"},
        {"p/f_linux.go", "package p\nfunc f() {}\n"},
        {"p/f_windows.go", "package p\nfunc f() {}\n"}},
       ""},
      {"APackageOfTheSameNameElsewhereIsNotTheImportedOne",
       {{"cmd/main.go",
         "package main\nimport \"example.com/shop/a/util\"\nfunc main() { util.F() }\n"},
        {"b/util/util.go", "package util\nfunc F() {}\n"}},
       ""},
      // Former bugs.
      {"AFunctionThatIsAVariableInAnotherFileBindsNothing",
       {{"sort/slice.go", "package sort\nfunc Slice() { reflectValueOf() }\n"},
        {"sort/slice_go14.go", "package sort\nfunc reflectValueOf() {}\n"},
        {"sort/slice_go113.go", "package sort\nvar reflectValueOf = reflectlite.ValueOf\n"}},
       ""},
      {"UnsafeIsTheCompilersEvenInTheGoTree",
       {{"p/p.go", "package p\nimport \"unsafe\"\nfunc F() { unsafe.Sizeof(0) }\n"},
        {"unsafe/unsafe.go", "package unsafe\nfunc Sizeof(x any) uintptr\n"}},
       ""},
      {"TheExternalTestPackageIsAPackageOfItsOwn",
       {{"store/store_test.go",
         "package store_test\nimport \"example.com/shop/store\"\nfunc TestX() { store.New(); "
         "helper() }\n"},
        {"store/store.go", kStore}},
       "TestX -> New name\n"},
      {"PromotedAndFieldMethodsBindNothing",
       {{"store/emb.go",
         "package store\ntype Wrapped struct{ Store; inner Store }\n"
         "func (w Wrapped) Go() { w.Add(); w.inner.Add() }\n"},
        {"store/store.go", kStore}},
       ""},
  };
  // Each case binds only files[0]'s calls, all against the same module map.
  for (const Case& c : cases) {
    EXPECT_EQ(bind_first(c.files, shop_module()), c.edges) << c.name;
  }
}

// An import path that starts with a module path at a "/" boundary maps into that module's folder,
// so "example.com/shopping" gets none. "net/http" and "cmd/internal/obj" land under goroot, while
// "golang.org/x/net", which no entry covers, gives nothing.
TEST(GoModules, ImportPathsToDirectories) {
  Modules m(std::vector<std::pair<std::string, std::string>>{{"example.com/shop", ""},
                                                             {"example.com/shop/tools", "tools"},
                                                             {"std", "goroot"},
                                                             {"cmd", "goroot/cmd"}});
  struct Case {
    const char* import;
    std::optional<std::string> dir;
  } cases[] = {
      {"example.com/shop", ""},
      {"example.com/shop/store", "store"},
      {"example.com/shop/tools/gen", "tools/gen"},  // the nested module
      {"example.com/shopping", std::nullopt},
      {"net/http", "goroot/net/http"},
      {"cmd/internal/obj", "goroot/cmd/internal/obj"},
      {"golang.org/x/net", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(m.directory_of(c.import), c.dir) << c.import;
}

// The module line may follow comment lines, carry a trailing // comment, be quoted or end in "\r";
// "modulex" is not the module keyword, giving "".
TEST(GoModules, TheModuleLineOfGoMod) {
  EXPECT_EQ(Modules::module_path("// c\nmodule example.com/m // why\n\ngo 1.21\n"),
            "example.com/m");
  EXPECT_EQ(Modules::module_path("module \"example.com/q\"\r\n"), "example.com/q");
  EXPECT_EQ(Modules::module_path("modulex y\ngo 1.2\n"), "");
}

}  // namespace
}  // namespace vexlin::go
