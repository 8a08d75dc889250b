/*
 * Checks short_name and CallResolver. A resolver is filled with register_definition(qualified
 * name, id) and then asked resolve(callee, caller's relative path, caller's qualified name,
 * project, import records); the answer names the target, its id, the strategy and a confidence.
 * The tables show the order the strategies are tried: import_map (0.95) before same_module (0.9),
 * then unique_name (0.75) when just one definition has the callee's name, then suffix_match (0.55)
 * among several, otherwise nothing. Equal texts registered twice stay separate candidates, told
 * apart by their ids, and a name keeps its definitions in registration order.
 */
#include "core/resolve/engine/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexlin {
namespace {

// short_name cuts at the last "." first and then at the last "::" of what is left, so a trailing
// separator of either kind gives an empty name and text with neither comes back whole.
TEST(ShortName, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"shop::app/models.py::Order.total", "total"},
      {"shop::app/models.py::main", "main"},  // "py::main" after the dot, then "main"
      {"shop::src/index::main", "main"},      // no dot at all
      {"plain", "plain"},
      {"a.b.", ""},
      {"p::x::", ""},
  };
  for (const auto& [qn, expected] : cases) EXPECT_EQ(short_name(qn), expected) << qn;
}

// One resolve() call: registered lists the definitions in registration order, callee and imports
// are what the caller's file saw, and strategy and confidence are only checked when target is set.
struct ResolveCase {
  const char* name;
  std::vector<std::string> registered;
  const char* callee;
  const char* rel_path;
  const char* caller;
  std::vector<ImportRecord> imports;
  const char* target;  // nullptr: unresolved
  const char* strategy;
  double confidence;
};

// Renders a result for failure messages, e.g. "shop::a.py::f same_module 0.900000", std::to_string
// printing six decimals.
std::string describe(const std::optional<Resolution>& r) {
  if (!r) return "(unresolved)";
  return std::string(r->target) + " " + std::string(r->strategy) + " " +
         std::to_string(r->confidence);
}

TEST(CallResolver, Table) {
  // same_module matches when the candidate begins with "shop::" plus the caller's file as plain
  // text, so a.pyx/b.py counts for a.py, and it takes the first such candidate. suffix_match picks
  // the candidate whose qualified name shares the longest beginning with the caller's, counted in
  // characters, and the last registered of equal ones: against caller "shop::app/a/z.py::run",
  // "shop::app/a/x.py::save" shares 12 characters and "shop::lib/y.py::save" only 6.
  const std::vector<ResolveCase> cases = {
      {"UnknownNameStaysUnresolved",
       {"shop::a.py::f"},
       "print",
       "a.py",
       "shop::a.py::f",
       {},
       nullptr,
       "",
       0},
      {"SameModuleBeatsOtherCandidates",
       {"shop::lib/x.py::save", "shop::app/models.py::save", "shop::lib/y.py::save"},
       "save",
       "app/models.py",
       "shop::app/models.py::Order.total",
       {},
       "shop::app/models.py::save",
       "same_module",
       0.9},
      {"SameModuleTakesTheFirstOfTheFile",
       {"shop::a.py::A.save", "shop::a.py::B.save"},
       "save",
       "a.py",
       "shop::a.py::B.x",
       {},
       "shop::a.py::A.save",
       "same_module",
       0.9},
      {"SameModuleIsAPlainTextPrefix",
       {"shop::a.pyx/b.py::f", "shop::c.py::f"},
       "f",
       "a.py",
       "shop::a.py::g",
       {},
       "shop::a.pyx/b.py::f",
       "same_module",
       0.9},
      {"RecursionResolvesToItself",
       {"shop::a.py::fact"},
       "fact",
       "a.py",
       "shop::a.py::fact",
       {},
       "shop::a.py::fact",
       "same_module",
       0.9},
      {"UniqueNameFromAnotherFile",
       {"shop::lib/util.py::helper"},
       "helper",
       "app/main.py",
       "shop::app/main.py::run",
       {},
       "shop::lib/util.py::helper",
       "unique_name",
       0.75},
      {"SuffixMatchPrefersTheNearestDirectory",
       {"shop::app/a/x.py::save", "shop::lib/y.py::save"},
       "save",
       "app/a/z.py",
       "shop::app/a/z.py::run",
       {},
       "shop::app/a/x.py::save",
       "suffix_match",
       0.55},
      {"SuffixMatchTieGoesToTheLastRegistered",
       {"shop::b/x.py::save", "shop::c/y.py::save"},
       "save",
       "a/z.py",
       "shop::a/z.py::run",
       {},
       "shop::c/y.py::save",
       "suffix_match",
       0.55},
      {"SuffixMatchTieAmongTheLongestOnly",
       {"shop::a/p.py::save", "shop::a/q.py::save", "shop::b.py::save"},
       "save",
       "a/z.py",
       "shop::a/z.py::run",
       {},
       "shop::a/q.py::save",
       "suffix_match",
       0.55},
      {"ModuleLevelCallerFavoursTheSameDirectory",
       {"shop::web/h.py::go", "shop::cli/h.py::go"},
       "go",
       "cli/main.py",
       "shop::cli/main.py::__file__",
       {},
       "shop::cli/h.py::go",
       "suffix_match",
       0.55},
      // Overload signature and implementation: the same text twice is two
      // candidates, so unique_name does not apply.
      {"DuplicateRegistrationIsTwoCandidates",
       {"shop::lib.ts::f", "shop::lib.ts::f"},
       "f",
       "main.ts",
       "shop::main.ts::g",
       {},
       "shop::lib.ts::f",
       "suffix_match",
       0.55},
      // The common beginning counts characters, not bytes: "é" (2 bytes)
      // against "ü" (2 bytes) share their first byte but no character, so
      // both candidates share 8 characters ("shop::d/") and the later wins.
      {"CommonPrefixCountsCharactersNotBytes",
       {"shop::d/\xc3\xa9/x.py::k", "shop::d/b/x.py::k"},
       "k",
       "d/\xc3\xbc/z.py",
       "shop::d/\xc3\xbc/z.py::f",
       {},
       "shop::d/b/x.py::k",
       "suffix_match",
       0.55},
      {"ImportMapBeatsSameModule",
       {"shop::app/main.py::Order", "shop::app/models.py::Order"},
       "Order",
       "app/main.py",
       "shop::app/main.py::run",
       {{"models", {"Order"}}},
       "shop::app/models.py::Order",
       "import_map",
       0.95},
      {"DottedModuleTextNeverMatchesAPath",
       {"shop::app/models.py::Order", "shop::other/models.py::Order"},
       "Order",
       "app/main.py",
       "shop::app/main.py::run",
       {{"app.models", {"Order"}}},
       "shop::app/models.py::Order",
       "suffix_match",
       0.55},
      {"RelativeImportDotMatchesTheFirstCandidate",
       {"shop::z/u.py::utils", "shop::a/u.py::utils"},
       "utils",
       "a/main.py",
       "shop::a/main.py::run",
       {{".", {"utils"}}},
       "shop::z/u.py::utils",
       "import_map",
       0.95},
      {"AliasedNameNeverEqualsTheCallee",
       {"shop::m.py::b"},
       "b",
       "x.py",
       "shop::x.py::f",
       {{"m", {"b as c"}}},
       "shop::m.py::b",
       "unique_name",
       0.75},
      {"ImportWithoutCandidateFallsThroughToLaterRecords",
       {"shop::lib/b.py::h"},
       "h",
       "x.py",
       "shop::x.py::f",
       {{"zzz", {"h"}}, {"lib", {"h"}}},
       "shop::lib/b.py::h",
       "import_map",
       0.95},
      {"NonFromImportRecordsNeverMatch",
       {"shop::a.py::os", "shop::b.py::os"},
       "os",
       "c.py",
       "shop::c.py::f",
       {{"import os", {}}},
       "shop::b.py::os",
       "suffix_match",
       0.55},
      {"ImportedButUnregisteredNameStaysUnresolved",
       {"shop::a.py::f"},
       "g",
       "a.py",
       "shop::a.py::f",
       {{"m", {"g"}}},
       nullptr,
       "",
       0},
      {"KeysAreCaseSensitive",
       {"shop::a.py::Save"},
       "save",
       "a.py",
       "shop::a.py::f",
       {},
       nullptr,
       "",
       0},
  };
  // A fresh resolver per case keeps one case's definitions out of the next.
  for (const ResolveCase& c : cases) {
    CallResolver resolver;
    // Each definition registered with its position as id: the id handed
    // back tells which of two equal names was chosen.
    for (size_t i = 0; i < c.registered.size(); ++i)
      resolver.register_definition(c.registered[i], i + 1);
    // "shop" is the project, the beginning every registered name and caller here carries.
    std::optional<Resolution> r =
        resolver.resolve(c.callee, c.rel_path, c.caller, "shop", c.imports);
    if (c.target == nullptr) {
      EXPECT_FALSE(r.has_value()) << c.name << ": " << describe(r);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->target, c.target) << c.name;
    // The id is range-checked first so that indexing registered with it below cannot run past the
    // vector.
    ASSERT_GE(r->target_id, 1u) << c.name;
    ASSERT_LE(r->target_id, c.registered.size()) << c.name;
    // Ids are positions plus one, so this finds the registration handed back; for equal texts it
    // confirms only the text, which IdOfTheChosenDuplicate settles.
    EXPECT_EQ(c.registered[r->target_id - 1], c.target) << c.name;
    EXPECT_EQ(r->strategy, c.strategy) << c.name;
    // Exact comparison of doubles holds because each strategy hands back a fixed confidence.
    EXPECT_EQ(r->confidence, c.confidence) << c.name;
  }
}

// Equal texts registered twice are told apart by their ids: same_module
// takes the first of them, suffix_match the last of the longest.
TEST(CallResolver, IdOfTheChosenDuplicate) {
  // Ids 7 and 8 are not positions, so the id returned shows which of the two equal registrations
  // won.
  CallResolver resolver;
  resolver.register_definition("shop::lib.ts::f", 7);
  resolver.register_definition("shop::lib.ts::f", 8);
  // The caller lives in lib.ts, so same_module applies and takes the first, id 7.
  std::optional<Resolution> same = resolver.resolve("f", "lib.ts", "shop::lib.ts::g", "shop", {});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->strategy, "same_module");
  EXPECT_EQ(same->target_id, 7u);
  // From main.ts both candidates share just "shop::" with the caller; the tie goes to the later,
  // id 8.
  std::optional<Resolution> other =
      resolver.resolve("f", "main.ts", "shop::main.ts::g", "shop", {});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->strategy, "suffix_match");
  EXPECT_EQ(other->target_id, 8u);
}

// Many names, some registered again and again while the table grows (with
// and without a capacity hint): every name keeps all its definitions in
// registration order, and texts stay intact, including one longer than the
// blocks the texts are copied into.
TEST(CallResolver, ManyNamesKeepTheirDefinitionsInOrder) {
  // Hints 0 and 1000 are below the 50011 registrations made, so the table grows while filling;
  // 200000 is above them.
  for (size_t hint : {size_t{0}, size_t{1000}, size_t{200000}}) {
    SCOPED_TRACE("capacity hint " + std::to_string(hint));
    CallResolver resolver;
    resolver.reserve(hint);
    // 3 << 20 is 3145728 'x' characters after the prefix.
    const std::string long_name = "shop::deep.py::" + std::string(3 << 20, 'x');
    std::vector<std::pair<std::string, uint64_t>> dup;  // every "dup" definition, in order
    uint64_t next_id = 1;
    for (int i = 0; i < 50000; ++i) {
      // Name i lives in file m(i % 97).py, so many names share a file but each short name
      // "name<i>" is registered once.
      resolver.register_definition(
          "shop::m" + std::to_string(i % 97) + ".py::name" + std::to_string(i), next_id++);
      // i = 0, 5000, ..., 45000: ten "dup" definitions, each in its own file d<i>.py.
      if (i % 5000 == 0) {
        // The id is recorded before next_id++ in the register call, so the pair holds exactly the
        // id that definition receives.
        dup.emplace_back("shop::d" + std::to_string(i) + ".py::dup", next_id);
        resolver.register_definition(dup.back().first, next_id++);
      }
      // The long name is registered midway, while the table is still filling.
      if (i == 25000) resolver.register_definition(long_name, next_id++);
    }
    // Every seventh name; each has one definition, hence unique_name.
    for (int i = 0; i < 50000; i += 7) {
      const std::string callee = "name" + std::to_string(i);
      std::optional<Resolution> r =
          resolver.resolve(callee, "other.py", "shop::other.py::f", "shop", {});
      ASSERT_TRUE(r.has_value()) << callee;
      EXPECT_EQ(r->strategy, "unique_name");
      EXPECT_EQ(r->target, "shop::m" + std::to_string(i % 97) + ".py::" + callee);
    }
    // The callee is the long name's short name, found because it is unique.
    std::optional<Resolution> deep =
        resolver.resolve(std::string(3 << 20, 'x'), "o.py", "shop::o.py::f", "shop", {});
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->target, long_name);
    // Each "dup" is found in its own file; from elsewhere the caller sharing
    // the longest beginning wins, and of equals the last.
    for (const auto& [qn, id] : dup) {
      // Drops "shop::" (6 characters) and the "::dup" tail: "shop::d5000.py::dup" gives
      // "d5000.py".
      const std::string rel_path = qn.substr(6, qn.find("::", 6) - 6);
      std::optional<Resolution> own =
          resolver.resolve("dup", rel_path, "shop::" + rel_path + "::g", "shop", {});
      ASSERT_TRUE(own.has_value()) << qn;
      EXPECT_EQ(own->strategy, "same_module");
      EXPECT_EQ(own->target_id, id);
    }
    // "shop::z.py::g" shares only "shop::" with every d<i>.py, so all ten tie and the last
    // registered, from i = 45000, wins.
    std::optional<Resolution> last = resolver.resolve("dup", "z.py", "shop::z.py::g", "shop", {});
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->strategy, "suffix_match");
    EXPECT_EQ(last->target_id, dup.back().second);
    // The loop stopped at name49999, so name50000 has no definition.
    EXPECT_FALSE(resolver.resolve("name50000", "a.py", "shop::a.py::f", "shop", {}).has_value());
  }
}

}  // namespace
}  // namespace vexlin
