// The JavaScript/TypeScript facts of a small file survive their codec, and
// damaged bytes are refused rather than followed.
#include <gtest/gtest.h>

#include <string>

#include "core/extract/parser.h"
#include "core/resolve/product/javascript/facts_pass.h"

namespace vexlin::javascript {
namespace {

constexpr const char* kSource = R"(import d, { a as b } from './m';
import * as ns from '@x/y';
const { c, e: f } = require('./r');
export class K extends ns.Base {
  field: Svc;
  constructor(private s: Svc) { super(); }
  static make() { return new K(this.s); }
  run = () => { this.s.go(); super.run(); };
}
module.exports = { g() {}, h: b };
export * from './all';
)";

// Parses as TypeScript under src/k.ts in project p; defs receives the definitions.
Facts read(std::vector<Definition>& defs) {
  Result<TreePtr> tree = parse_source(kSource, Language::kTypeScript, "src/k.ts");
  EXPECT_TRUE(tree.ok());
  return read_file(ts_tree_root_node(tree->get()), kSource, "src/k.ts", "p", defs);
}

TEST(JavaScriptFacts, ReadFromTheTreeAndKeptByTheCodec) {
  std::vector<Definition> defs;
  const Facts f = read(defs);
  std::string bindings;
  for (const Binding& b : f.bindings) {
    bindings += std::to_string(b.scope) + " " + b.name + " " +
                std::to_string(static_cast<int>(b.kind)) + " " + b.text + "|" + b.member +
                (b.on_instance ? " inst" : "") + "\n";
  }
  // In this output, scope 0 holds imports and the class name, scope 1 the exports, 2 the class
  // body, 3 the constructor's parameters and 6 the exports object. The parameter property s
  // appears both as a parameter and as an instance member, and "export *" is a nameless binding of
  // kind 5.
  EXPECT_EQ(bindings,
            "0 d 1 ./m|default\n"
            "0 b 1 ./m|a\n"
            "0 ns 1 @x/y|*\n"
            "0 c 1 ./r|c\n"
            "0 f 1 ./r|e\n"
            "1 K 4 K|\n"
            "0 K 0 |\n"
            "2 field 3 Svc| inst\n"
            "3 s 3 Svc|\n"
            "2 s 3 Svc| inst\n"
            "2 constructor 0 | inst\n"
            "2 make 0 |\n"
            "2 run 0 | inst\n"
            "1 = 0 |\n"
            "6 g 0 |\n"
            "6 h 4 b|\n"
            "1  5 ./all|\n");
  // scopes[2] is the class body, and its extends clause is kept as written.
  EXPECT_EQ(f.scopes[2].extends, "ns.Base");
  std::string calls;
  for (const Call& c : f.calls) {
    calls += std::to_string(static_cast<int>(c.kind)) + " " + c.callee + " @" +
             std::to_string(c.line) + "\n";
  }
  // require("./r") is a call too; it binds nothing (require is no name here).
  EXPECT_EQ(calls, "0 require @3\n3 constructor @6\n1 K @7\n0 this.s.go @8\n2 run @8\n");
  std::string names;
  // Only the class, its three members and g become definitions. The entry h: b refers to an
  // existing name and defines nothing.
  for (const Definition& d : defs) names += d.qualified_name + "\n";
  EXPECT_EQ(names,
            "p::src/k.ts::K\np::src/k.ts::K.constructor\np::src/k.ts::K.make\n"
            "p::src/k.ts::K.run\np::src/k.ts::g\n");

  Result<Facts> back = decode_facts(encode_facts(f));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, f);
}

TEST(JavaScriptFacts, DamagedBytesAreRefused) {
  std::vector<Definition> defs;
  const Facts f = read(defs);
  const std::string bytes = encode_facts(f);
  // Cuts at the start, inside the header, in the middle and one byte short.
  for (size_t cut : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
    EXPECT_FALSE(decode_facts(bytes.substr(0, cut)).ok()) << cut;
  }
  // A trailing byte is refused as well, so the decoder must consume the input exactly.
  EXPECT_FALSE(decode_facts(bytes + "x").ok());
  Facts bad = f;
  // scopes.size() is the first index past the end. The encoder writes such a value, but the
  // decoder must refuse it.
  bad.calls[0].scope = static_cast<uint32_t>(bad.scopes.size());
  EXPECT_FALSE(decode_facts(encode_facts(bad)).ok());
  bad = f;
  bad.scopes[1].kind = ScopeKind::kFunction;  // scope 1 must be the exports
  EXPECT_FALSE(decode_facts(encode_facts(bad)).ok());
  bad = f;
  // bindings[6] is the "0 K 0" binding; 999 is far past the scopes this file has.
  bad.bindings[6].target_scope = 999;
  EXPECT_FALSE(decode_facts(encode_facts(bad)).ok());
}

}  // namespace
}  // namespace vexlin::javascript
