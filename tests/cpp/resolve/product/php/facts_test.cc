// PHP names resolved as PHP resolves them at compile time (namespaces, `use`
// imports of classes and functions, groups and aliases, `namespace\`, `\`),
// composer.json's PSR-4 prefixes, and facts that survive their bytes and
// refuse damaged ones. Binding itself is held edge by edge by the Python
// tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/extract/parser.h"
#include "core/resolve/product/php/binding.h"
#include "core/resolve/product/php/facts_pass.h"

namespace vexlin::php {
namespace {

Facts read(const std::string& source) {
  Result<TreePtr> tree = parse_source(source, Language::kPhp, "a.php");
  EXPECT_TRUE(tree.ok());
  std::vector<Definition> defs;
  return read_file(ts_tree_root_node(tree->get()), source, "a.php", "proj", defs);
}

// "kind name -> target | fallback" per call.
std::string calls(const Facts& f) {
  std::string out;
  for (const Call& c : f.calls) {
    out += std::to_string(static_cast<int>(c.kind)) + " " + c.name + " -> " + c.target + " | " +
           c.fallback + "\n";
  }
  return out;
}

TEST(PhpFacts, NamesResolveThroughNamespacesAndImports) {
  const Facts f = read(
      "<?php\n"
      "namespace App\\Http;\n"
      "use Lib\\{Mailer, Queue as Q};\n"
      "use Lib\\Sub;\n"
      "use function Lib\\Fn\\helper;\n"
      "use function Lib\\Fn\\{other as alias};\n"
      "function f() {\n"
      "  new Mailer(); new Q(); new Sub\\Job(); new \\Top(); new namespace\\Local(); new Plain();\n"
      "  helper(); alias(); strlen(''); \\strlen(''); Sub\\run(); q::make();\n"
      "}\n"
      "namespace Other {\n"
      "  function g() { new Mailer(); helper(); }\n"
      "}\n");
  EXPECT_EQ(calls(f),
            "1 __construct -> Lib\\Mailer | \n"
            "1 __construct -> Lib\\Queue | \n"
            "1 __construct -> Lib\\Sub\\Job | \n"
            "1 __construct -> Top | \n"
            "1 __construct -> App\\Http\\Local | \n"
            "1 __construct -> App\\Http\\Plain | \n"
            "0 helper -> Lib\\Fn\\helper | \n"
            "0 alias -> Lib\\Fn\\other | \n"
            "0 strlen -> App\\Http\\strlen | strlen\n"
            "0 strlen -> strlen | \n"
            "0 run -> Lib\\Sub\\run | \n"
            "2 make -> Lib\\Queue | \n"
            // a namespace block starts with no imports
            "1 __construct -> Other\\Mailer | \n"
            "0 helper -> Other\\helper | helper\n");
  ASSERT_EQ(f.functions.size(), 2u);
  EXPECT_EQ(f.functions[0].fqn, "App\\Http\\f");
  EXPECT_EQ(f.functions[1].fqn, "Other\\g");
}

TEST(PhpFacts, TypesReceiversAndTheirEncoding) {
  const Facts f = read(
      "<?php\n"
      "namespace N;\n"
      "use Lib\\Base;\n"
      "class A extends Base implements I1, \\J { use T;\n"
      "  function m(?B $b, C|D $cd, $u, E $e) {\n"
      "    $b->x(); $cd->y(); $u->z(); $e->w(); $e = new E(); $this->v(); parent::p();\n"
      "    $f = function (F $b) { $b->q(); };\n"
      "  }\n"
      "}\n");
  ASSERT_EQ(f.types.size(), 1u);
  EXPECT_EQ(f.types[0].fqn, "N\\A");
  EXPECT_EQ(f.types[0].parent, "Lib\\Base");
  EXPECT_EQ(f.types[0].interfaces, (std::vector<std::string>{"N\\I1", "J"}));
  EXPECT_EQ(f.types[0].traits, (std::vector<std::string>{"N\\T"}));
  // Only $b's one class type stays... until a closure declares $b with
  // another type; $cd is a union, $u untyped, $e assigned.
  EXPECT_EQ(calls(f),
            "1 __construct -> N\\E | \n"
            "6 v ->  | \n"
            "5 p ->  | \n");

  const std::string bytes = encode_facts(f);
  Result<Facts> back = decode_facts(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, f);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_facts(bytes.substr(0, cut)).ok()) << cut;
  }
  std::string bad = bytes;
  bad[bytes.size() - 4] = 7;  // the last call's type: no such type
  EXPECT_FALSE(decode_facts(bad).ok());
}

TEST(PhpComposer, Psr4PrefixesOfAutoloadAndAutoloadDev) {
  const Psr4 got = Binder::read_psr4(R"({
    "name": "x/y", "require": {"php": ">=8.1"},
    "autoload": {"psr-4": {"App\\": "src/", "Lib": ["lib", "./more/"]},
                 "classmap": ["legacy/"]},
    "autoload-dev": {"psr-4": {"App\\Tests\\": "tests"}},
    "extra": {"psr-4": {"No\\": "no"}}
  })");
  const Psr4 want = {{"App\\", {"src"}}, {"Lib\\", {"lib", "more"}}, {"App\\Tests\\", {"tests"}}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(Binder::read_psr4(R"({"autoload": {"psr-4": )").empty());
}

}  // namespace
}  // namespace vexlin::php
