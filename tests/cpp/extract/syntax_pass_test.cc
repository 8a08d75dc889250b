/*
 * Runs `extract_file` on short sources in each supported language and checks the whole text dump
 * of the result, one table row per case. Each row gives the language, the path relative to the
 * repository, the source and the dump expected. The project name is always "P", so every qualified
 * name reads "P::<rel_path>::<dotted definition path>". The rows pin down which syntax becomes a
 * definition, a call, an import or a route. Each rule a row records is checked through the single
 * `ExtractsExactly` test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/extract/extract.h"
#include "extraction_dump.h"

namespace vexlin {
namespace {

using testing_util::dump;

// An extraction error becomes an "error: ..." line, so a failing case shows up as a text mismatch
// against the expected dump and the run does not stop there.
std::string extract_dump(std::string_view text, Language language, std::string_view rel) {
  // "P" is the project name. It is the prefix of every qualified name in the expected dumps, for
  // example P::app/models.py::Order.
  Result<FileExtraction> r = extract_file(text, rel, "P", language);
  if (!r.ok()) return "error: " + r.error().display();
  return dump(*r);
}

// One table row. `name` becomes the generated test's suffix, so it must be unique and hold only
// letters, digits and underscores, as googletest requires of parameter names.
struct Case {
  const char* name;
  // Picks the grammar: the JSX row uses `kTsx`, and TypeScript-only declarations such as
  // interfaces and enums use `kTypeScript`.
  Language language;
  // Appears verbatim between "P::" and the definition path in every qualified name, so a file in a
  // folder gives names like P::app/models.py::Order.total.
  const char* rel_path;
  const char* source;
  // Lines read "def <Label> <name> <qualified name> <first>-<last line>", "call <short callee> <-
  // <caller or (none)>", "import [<module or statement>] {<name>}..." and "route <METHOD> <path>
  // qn=<handler> name=<argument name>". An empty string means nothing was extracted, as for a file
  // of nothing but syntax errors.
  const char* expected;  // the whole dump
};

// A plain parameterized fixture with no setup; each `Case` arrives through `GetParam`.
class SyntaxPassCases : public ::testing::TestWithParam<Case> {};

TEST_P(SyntaxPassCases, ExtractsExactly) {
  const Case& c = GetParam();
  // Streams the source on failure, so a mismatch shows the input next to the two dumps.
  EXPECT_EQ(extract_dump(c.source, c.language, c.rel_path), c.expected) << c.source;
}

// In every expected dump, definitions come first, then calls, then imports, then routes. Line
// numbers are 1-based and inclusive. A decorated definition starts at its def or async line, not
// at its decorator. A decorator call yields no call line unless, as in JavaScript, the decorator
// is a child of the method. Route lines carry either the handler's qualified name (decorator
// routes) or the name of the argument after the path (call routes), never both.
const Case kCases[] = {
    {"PyClassMethodNested", Language::kPython, "app/models.py",
     "class Order:\n"
     "    def total(self):\n"
     "        def inner():\n"
     "            pass\n",
     "def Class Order P::app/models.py::Order 1-4\n"
     "def Method total P::app/models.py::Order.total 2-4\n"
     "def Function inner P::app/models.py::Order.total.inner 3-4\n"},
    {"PyDecoratorCallIsNoCallSiteButARoute", Language::kPython, "r.py",
     "@app.route('/x')\n"
     "def index():\n"
     "    return helper()\n",
     "def Function index P::r.py::index 2-3\n"
     "call helper <- P::r.py::index\n"
     "route GET /x qn=P::r.py::index name=\n"},
    // Two route decorators on one handler are two routes; attachment later
    // keeps the last path and gathers both methods (one handler, one path
    // property), which is the rule's choice, not an accident.
    {"PyAsyncDecoratedStartsAtAsync", Language::kPython, "r.py",
     "@app.get('/a')\n"
     "@app.post('/b')\n"
     "async def h():\n"
     "    pass\n",
     "def Function h P::r.py::h 3-4\n"
     "route GET /a qn=P::r.py::h name=\n"
     "route POST /b qn=P::r.py::h name=\n"},
    {"PyClassDecoratorsAreDiscarded", Language::kPython, "r.py",
     "@app.get('/a')\n"
     "class X:\n"
     "    def m(self): pass\n",
     "def Class X P::r.py::X 2-3\n"
     "def Method m P::r.py::X.m 3-3\n"},
    {"PyModuleLevelCallHasNoCaller", Language::kPython, "main.py",
     "def main():\n    pass\n\nmain()\n",
     "def Function main P::main.py::main 1-2\n"
     "call main <- (none)\n"},
    {"PyImports", Language::kPython, "r.py",
     "from pkg.mod import a, b as c\n"
     "from . import x\n"
     "import os\n"
     "from m import *\n",
     "import [pkg.mod] {a} {b as c}\n"
     "import [.] {x}\n"
     "import [import os]\n"
     "import [m]\n"},
    {"PyOneLineFunctionOnThirdLine", Language::kPython, "r.py", "x = 1\n\ndef f(): return 1\n",
     "def Function f P::r.py::f 3-3\n"},
    {"PyMethodRuleLooksOnlyAtTheInnermostName", Language::kPython, "r.py",
     "class A: pass\n"
     "def A():\n"
     "    def inner(): pass\n",
     "def Class A P::r.py::A 1-1\n"
     "def Function A P::r.py::A 2-3\n"
     "def Method inner P::r.py::A.inner 3-3\n"},
    {"PyCallerIsTheInnermostDefinitionIncludingClasses", Language::kPython, "r.py",
     "class K:\n"
     "    x = make()\n"
     "    def m(self):\n"
     "        self.a.b.save(1)\n",
     "def Class K P::r.py::K 1-4\n"
     "def Method m P::r.py::K.m 3-4\n"
     "call make <- P::r.py::K\n"
     "call save <- P::r.py::K.m\n"},
    // The call rule looks only at the callee's short name and the literal
    // path: an HTTP client's client.get('/health', check) reads as a route
    // registration just like router.get. The rule accepts this on purpose:
    // telling a client from a router needs types the syntax does not have,
    // and a spurious route costs one property on one node. A bare get(...)
    // and a get without a quoted path are never routes.
    {"PyCallRoute", Language::kPython, "r.py",
     "client.get('/health', check)\nd.get('key')\nget('/x', h)\n",
     "call get <- (none)\n"
     "call get <- (none)\n"
     "call get <- (none)\n"
     "route GET /health qn= name=check\n"},
    {"PySyntaxErrorsStillYieldAResult", Language::kPython, "r.py",
     "def broken(:\n    g()\n))) ]\nf()\n",
     "def Function broken P::r.py::broken 1-2\n"
     "call g <- P::r.py::broken\n"
     "call f <- (none)\n"},
    {"PyOnlySyntaxErrors", Language::kPython, "r.py", ")))\n(((\n:::\n", ""},
    {"JsArrowIsNoDefinitionButLexicalIsAnImport", Language::kJavaScript, "r.js",
     "const f = () => g();\n",
     "call g <- (none)\n"
     "import [const f = () => g();]\n"},
    {"JsArrowInAMethod", Language::kJavaScript, "r.js",
     "class A {\n  m() { const f = () => g(); }\n}\n",
     "def Class A P::r.js::A 1-3\n"
     "def Method m P::r.js::A.m 2-2\n"
     "call g <- P::r.js::A.m\n"
     "import [const f = () => g();]\n"},
    {"JsCalleeShortNamesOuterCallFirst", Language::kJavaScript, "r.js",
     "this.repo.save(x);\na.b().c();\n",
     "call save <- (none)\n"
     "call c <- (none)\n"
     "call b <- (none)\n"},
    {"JsFunctionKinds", Language::kJavaScript, "r.js",
     "function f() {}\n"
     "function* g() {}\n"
     "const h = function named() {};\n"
     "const k = class Inner { m() {} };\n",
     "def Function f P::r.js::f 1-1\n"
     "def Function g P::r.js::g 2-2\n"
     "def Function named P::r.js::named 3-3\n"
     "def Class Inner P::r.js::Inner 4-4\n"
     "def Method m P::r.js::Inner.m 4-4\n"
     "import [const h = function named() {};]\n"
     "import [const k = class Inner { m() {} };]\n"},
    {"JsMethodDecoratorChildIsReadAsARoute", Language::kJavaScript, "r.js",
     "class C {\n  @Get('/x')\n  m() {}\n}\n",
     "def Class C P::r.js::C 1-4\n"
     "def Method m P::r.js::C.m 2-3\n"
     "call Get <- P::r.js::C.m\n"
     "route GET /x qn=P::r.js::C.m name=\n"},
    // router.get('/x', auth, handler) names auth, the middleware, as the
    // handler: the rule reads only the argument after the path (a fixed
    // position, no guessing which of several functions serves the route),
    // so in a middleware chain the first function wins.
    {"JsCallRoutes", Language::kJavaScript, "r.js",
     "router.get('/users', listUsers);\n"
     "app.post(`/users/${id}`, ctrl.create);\n"
     "app.get('users', h);\n"
     "router.get('/x', auth, handler);\n"
     "router.get('/y', (req, res) => res.send());\n"
     "get('/z', h);\n",
     "call get <- (none)\n"
     "call post <- (none)\n"
     "call get <- (none)\n"
     "call get <- (none)\n"
     "call get <- (none)\n"
     "call send <- (none)\n"
     "call get <- (none)\n"
     "route GET /users qn= name=listUsers\n"
     "route POST /users/${id} qn= name=create\n"
     "route GET /x qn= name=auth\n"
     "route GET /y qn= name=\n"},
    {"TsDeclarationKinds", Language::kTypeScript, "r.ts",
     "interface Shape {}\nenum Color { Red }\ntype Id = string;\nnamespace N {}\n"
     "abstract class B {}\n",
     "def Interface Shape P::r.ts::Shape 1-1\n"
     "def Enum Color P::r.ts::Color 2-2\n"
     "def Class Id P::r.ts::Id 3-3\n"
     "def Class N P::r.ts::N 4-4\n"
     "def Class B P::r.ts::B 5-5\n"},
    {"TsOverloadGivesTwoDefinitionsWithOneName", Language::kTypeScript, "r.ts",
     "function f(a: string): void;\nfunction f(a: any) {}\n",
     "def Function f P::r.ts::f 1-1\n"
     "def Function f P::r.ts::f 2-2\n"},
    {"TsMethodInInterfaceIsAMethod", Language::kTypeScript, "r.ts",
     "interface I {}\nfunction I() { function x() {} }\n",
     "def Interface I P::r.ts::I 1-1\n"
     "def Function I P::r.ts::I 2-2\n"
     "def Method x P::r.ts::I.x 2-2\n"},
    {"TsControllerDecorators", Language::kTypeScript, "users.controller.ts",
     "@Controller('users')\n"
     "class UsersController {\n"
     "  @Get(':id')\n"
     "  find() {}\n"
     "  @Post()\n"
     "  create() {}\n"
     "}\n",
     "def Class UsersController P::users.controller.ts::UsersController 1-7\n"
     "def Method find P::users.controller.ts::UsersController.find 4-4\n"
     "def Method create P::users.controller.ts::UsersController.create 6-6\n"
     "route GET :id qn=P::users.controller.ts::UsersController.find name=\n"
     "route POST / qn=P::users.controller.ts::UsersController.create name=\n"},
    {"TsxJsxParsesWithTheTsxGrammar", Language::kTsx, "App.tsx",
     "function App(props: Props) {\n"
     "  return <div onClick={() => handle()}>{items.map(render)}</div>;\n"
     "}\n"
     "function other(): void { call<number>(1); }\n",
     "def Function App P::App.tsx::App 1-3\n"
     "def Function other P::App.tsx::other 4-4\n"
     "call handle <- P::App.tsx::App\n"
     "call map <- P::App.tsx::App\n"
     "call call <- P::App.tsx::other\n"},
};

// The name generator takes `Case::name`, so a failure reads as, for example,
// Table/SyntaxPassCases.ExtractsExactly/PyImports rather than a numeric index.
INSTANTIATE_TEST_SUITE_P(Table, SyntaxPassCases, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace vexlin
