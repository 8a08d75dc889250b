// The Java pass's binding facts of a small file, and their codec.
#include <gtest/gtest.h>

#include <string>

#include "core/extract/parser.h"
#include "core/resolve/product/java/definitions_pass.h"

namespace vexlin::java {
namespace {

// One class with a type parameter, a superclass, two interfaces, a varargs constructor and a
// method that makes calls of several shapes, including an anonymous class with a lambda.
constexpr const char* kSource = R"(package a.b;
import java.util.*;
import static a.c.Log.warn;
class Box<T> extends Base implements Runnable, java.io.Serializable {
  Item first;
  Box(int x, String... rest) { super(x); }
  public void run() {
    Item i = new Item();
    var v = i;
    i.price(); this.first.price(); a.b.Item.of(); super.run(); warn("w");
    Runnable r = new Runnable() { public void run() { helper(x -> x.go()); } };
  }
}
)";

// Parses the source as Java under a/b/Box.java in project p; the definitions are collected but not
// checked.
Facts read() {
  Result<TreePtr> tree = parse_source(kSource, Language::kJava, "a/b/Box.java");
  EXPECT_TRUE(tree.ok());
  std::vector<Definition> defs;
  return read_file(ts_tree_root_node(tree->get()), kSource, "a/b/Box.java", "p", defs);
}

TEST(JavaFacts, PackageImportsTypesMethodsVariablesAndCalls) {
  const Facts f = read();
  EXPECT_EQ(f.package, "a.b");
  ASSERT_EQ(f.imports.size(), 2u);
  // The wildcard import loses its ".*". The second flag marks the static import and the third
  // marks the wildcard one.
  EXPECT_EQ(f.imports[0], (Import{"java.util", false, true}));
  EXPECT_EQ(f.imports[1], (Import{"a.c.Log.warn", true, false}));
  // The anonymous Runnable is the second type. It is marked local, and the interface it implements
  // is its super_type.
  ASSERT_EQ(f.types.size(), 2u);
  EXPECT_EQ(f.types[0].super_type, "Base");
  EXPECT_EQ(f.types[0].interfaces, (std::vector<std::string>{"Runnable", "java.io.Serializable"}));
  EXPECT_EQ(f.types[0].type_parameters, (std::vector<std::string>{"T"}));
  EXPECT_EQ(f.types[1].super_type, "Runnable");
  EXPECT_TRUE(f.types[1].local);
  // The constructor, run, and the anonymous class's run; the lambda adds no method.
  ASSERT_EQ(f.methods.size(), 3u);
  EXPECT_TRUE(f.methods[0].constructor && f.methods[0].varargs);
  // The varargs parameter counts once: (int x, String... rest) gives an arity of 2.
  EXPECT_EQ(f.methods[0].arity, 2u);
  std::string vars;
  for (const Variable& v : f.variables) {
    vars += (v.field ? "field " : "local ") + v.name + ":" + v.type + "\n";
  }
  // Types are kept only when written as a class name: x (an int), rest (a String...), v (declared
  // var) and the lambda's x all have an empty type.
  EXPECT_EQ(vars,
            "field first:Item\nlocal x:\nlocal rest:\nlocal i:Item\nlocal v:\nlocal r:Runnable\n"
            "local x:\n");
  std::string calls;
  // The kind is printed as its number. In the expected text, 6 is super(x), 4 is a new expression
  // with the created type as its operand, 3 is a call on an operand, 2 is super.run() and 0 is an
  // unqualified call.
  for (const Call& c : f.calls) {
    calls += std::to_string(static_cast<int>(c.kind)) + " " + c.operand + "|" + c.name + "/" +
             std::to_string(c.arguments) + " @" + std::to_string(c.line) + "\n";
  }
  EXPECT_EQ(calls,
            "6 |/1 @6\n"
            "4 Item|/0 @8\n"
            "3 i|price/0 @10\n"
            "3 this.first|price/0 @10\n"
            "3 a.b.Item|of/0 @10\n"
            "2 |run/0 @10\n"
            "0 |warn/1 @10\n"
            "4 Runnable|/0 @11\n"
            "0 |helper/1 @11\n"
            "3 x|go/0 @11\n");
}

// Every strict prefix of the encoding, from the empty one up, must fail to decode.
TEST(JavaFacts, CodecRoundTripsAndRejectsEveryTruncation) {
  const Facts f = read();
  const std::string bytes = encode_facts(f);
  Result<Facts> back = decode_facts(bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, f);
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_facts(bytes.substr(0, cut)).ok()) << cut;
  }
}

}  // namespace
}  // namespace vexlin::java
