// The Go pass over small files: the definitions it records (names, labels,
// lines) and the calls it keeps for binding, with their operand's type.
#include "core/resolve/product/go/facts_pass.h"

#include <gtest/gtest.h>

#include <string>

#include "core/extract/parser.h"
#include "core/graph/labels.h"

namespace vexlin::go {
namespace {

// Bundles the pass's output as two texts, so a case can be checked against one expected string,
// together with the raw Facts for the tests that check fields or the codec.
struct Read {
  std::string definitions;  // "Label qualified_name start-end" per line
  std::string calls;        // "caller <- operand.name : type" per line
  Facts facts;
};

// Parses the source as Go under the path p/a.go in project proj, then lets read_file record
// definitions into defs and return the facts for binding.
Read read(const std::string& source) {
  Result<TreePtr> tree = parse_source(source, Language::kGo, "p/a.go");
  // EXPECT_TRUE is used because gtest's ASSERT macros can only return from a void function.
  EXPECT_TRUE(tree.ok());
  std::vector<Definition> defs;
  Read out;
  out.facts = read_file(ts_tree_root_node(tree->get()), source, "p/a.go", "proj", defs);
  for (const Definition& d : defs) {
    // Drops as many leading characters as "proj::p/a.go::" has, without comparing them, so
    // "proj::p/a.go::S.M" becomes "S.M"; every qualified name is expected to start with that
    // prefix.
    std::string qn = d.qualified_name.substr(std::string("proj::p/a.go::").size());
    out.definitions += std::string(label_text(d.label)) + " " + qn + " " +
                       std::to_string(d.line_start) + "-" + std::to_string(d.line_end) + "\n";
  }
  for (const Call& c : out.facts.calls) {
    // A call outside every declaration has caller kNoDecl and prints as "(file)"; any other caller
    // is an index into facts.decls.
    std::string caller = c.caller == kNoDecl ? "(file)" : out.facts.decls[c.caller].name;
    // The dot appears only with an operand, so a plain call prints "G" and a qualified one
    // "fmt.Println".
    out.calls += caller + " <- " + (c.operand.empty() ? "" : c.operand + ".") + c.name;
    // The type is printed only when the pass knew it, for example ": S" for the receiver s of *S,
    // where the pointer is dropped.
    if (!c.operand_type.empty()) out.calls += " : " + c.operand_type;
    out.calls += " @" + std::to_string(c.line) + "\n";
  }
  return out;
}

// The expected texts show the rules: receiver pointers and type parameters are dropped (List[T]
// gives List), interface methods nest under their interface, a local type is qualified by its
// enclosing function, and a repeated name gets "@line" from its second occurrence on.
TEST(GoPass, Definitions) {
  struct Case {
    const char* name;
    std::string source;
    std::string definitions;
  } cases[] = {
      {"FunctionsAndMethodsByReceiverType",
       "package p\nfunc F() {}\nfunc (s *S) M() {}\nfunc (s S) N() {}\nfunc (l *List[T]) Push() "
       "{}\n",
       "Function F 2-2\nMethod S.M 3-3\nMethod S.N 4-4\nMethod List.Push 5-5\n"},
      {"TypesByWhatTheyAre",
       "package p\ntype S struct{ a int }\ntype I interface {\n\tM() int\n\tio.Reader\n}\n"
       "type C int\ntype A = S\ntype (\n\tG[T any] struct{}\n)\n",
       "Struct S 2-2\nInterface I 3-6\nMethod I.M 4-4\nClass C 7-7\nClass A 8-8\n"
       "Struct G 10-10\n"},
      {"InlineInterfacesDeclareNothing",
       "package p\nfunc F(x interface{ M() }) {}\nvar v interface{ N() }\n", "Function F 2-2\n"},
      {"LocalTypesInsideTheirFunction",
       "package p\nfunc F() {\n\ttype T struct{}\n\tif true {\n\t\ttype T int\n\t}\n}\n"
       "func (r R) M() { type U interface{ V() } }\n",
       "Function F 2-7\nStruct F.T 3-3\nClass F.T@5 5-5\nMethod R.M 8-8\nInterface R.M.U 8-8\n"
       "Method R.M.U.V 8-8\n"},
      {"RepeatedNamesKeepANodeEach",
       "package p\nfunc init() {}\nfunc init() {}\nfunc _() {}\nfunc _() {}\n",
       "Function init 2-2\nFunction init@3 3-3\nFunction _ 4-4\nFunction _@5 5-5\n"},
      // Former bugs.
      {"ACommentInsideTheReceiversType",
       "package p\nfunc (* /* c */ S) M() {}\nfunc (S /* c */) N() {}\n",
       "Method S.M 2-2\nMethod S.N 3-3\n"},
  };
  // The case name is streamed so that a failure shows which source broke.
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.source).definitions, c.definitions) << c.name;
  }
}

// The expected texts show how operand types are found: from parameters, a receiver, &V{}, or var y
// Y. A local assigned from a call gets the callee's name behind "()", so w := NewW() gives ()NewW.
// Calls through function values, and calls on operands of unknown type, are not kept.
TEST(GoPass, CallsAndTheirOperands) {
  struct Case {
    const char* name;
    std::string source;
    std::string calls;
  } cases[] = {
      {"PlainAndPackageQualified",
       "package p\nimport \"fmt\"\nfunc F() {\n\tG()\n\tfmt.Println()\n\t(H)()\n\tK[int]()\n}\n",
       "F <- G @4\nF <- fmt.Println @5\nF <- H @6\nF <- K @7\n"},
      {"ReceiverAndTypedLocals",
       "package p\nfunc (s *S) M(t T, u *q.U) {\n\ts.N()\n\tt.A()\n\tu.B()\n\tv := &V{}\n\tv.C()\n"
       "\tw := NewW()\n\tw.D()\n\tx, err := q.NewX()\n\tx.E()\n\terr.Error()\n\tvar y "
       "Y\n\ty.F()\n}\n",
       "M <- s.N : S @3\nM <- t.A : T @4\nM <- u.B : q.U @5\nM <- v.C : V @7\nM <- NewW @8\n"
       "M <- w.D : ()NewW @9\nM <- q.NewX @10\nM <- x.E : ()q.NewX @11\nM <- y.F : Y @14\n"},
      {"LocalsHideNamesAndUnknownTypesBindNothing",
       "package p\nimport \"fmt\"\nfunc F(fmt int, g func()) {\n\tfmt.Println()\n\tg()\n"
       "\tfor _, item := range items {\n\t\titem.M()\n\t}\n\th := func() {}\n\th()\n}\n",
       // The parameter fmt hides the import: a call on an int.
       "F <- fmt.Println : int @4\n"},
      {"ConflictingDeclarationsMakeTheTypeUnknown",
       "package p\nfunc F() {\n\tx := A{}\n\tif ok {\n\t\tx := B{}\n\t\t_ = x\n\t}\n\tx.M()\n}\n",
       ""},
      {"ALocalTypeHidesThePackagesType",
       "package p\nfunc F() {\n\ttype T struct{}\n\tx := T{}\n\tx.M()\n}\n", ""},
      {"FunctionLiteralsBelongToTheirFunctionAndTheFileToNone",
       "package p\nvar v = func() int { return G() }()\nfunc F() {\n\tgo func() { H() }()\n}\n",
       // A function's calls come when it ends, the file's last.
       "F <- H @4\n(file) <- G @2\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.source).calls, c.calls) << c.name;
  }
}

// One import of each form: plain, aliased, blank and dot, with one path in backquotes.
TEST(GoPass, PackageAndImports) {
  Facts f = read(
                "package shop\nimport (\n\t\"fmt\"\n\tst \"example.com/x/store\"\n\t_ \"embed\"\n"
                "\t. `strings`\n)\n")
                .facts;
  EXPECT_EQ(f.package, "shop");
  // An import with no alias has an empty name, and the backquoted path is read like a quoted one.
  std::vector<Import> want = {
      {"", "fmt"}, {"st", "example.com/x/store"}, {"_", "embed"}, {".", "strings"}};
  EXPECT_EQ(f.imports, want);
}

// Encoding and decoding must give back equal facts, and every strict prefix of the encoding must
// be refused.
TEST(GoPass, FactsSurviveTheirEncoding) {
  Facts f =
      read("package p\nimport \"q\"\nfunc (s *S) M() *T { s.N(); q.F(); return nil }\n").facts;
  Result<Facts> back = decode_facts(encode_facts(f));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, f);
  const std::string bytes = encode_facts(f);
  // The loop starts at cut 0, the empty input, and stops before bytes.size(), because that cut is
  // the whole valid encoding.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_facts(bytes.substr(0, cut)).ok()) << cut;
  }
}

}  // namespace
}  // namespace vexlin::go
