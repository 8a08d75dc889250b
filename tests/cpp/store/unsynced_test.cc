// Files written without a sync: the marker beside the database names the
// boot that wrote them, and once the system has restarted (another boot id)
// only what a reader checks itself is trusted.
#include "core/store/unsynced.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/store/seal.h"
#include "store_test_support.h"

namespace vexlin::testing {
namespace {

// Pretends a boot id for the test's duration (the variable tests use).
class BootId {
 public:
  explicit BootId(const char* id) { set(id); }
  ~BootId() { ::unsetenv("VEXLIN_TEST_BOOT_ID"); }
  void set(const char* id) { ::setenv("VEXLIN_TEST_BOOT_ID", id, 1); }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Unsynced, TheMarkerNamesTheBootThatWrote) {
  TempDir dir;
  const std::string db = dir.file("p.grph");
  BootId boot("boot-a");
  EXPECT_EQ(unsynced_marker_path(db), dir.file("p.nosync"));
  EXPECT_FALSE(unsynced_before_restart(db));  // no marker
  ASSERT_TRUE(mark_unsynced(db));
  EXPECT_EQ(read_file(unsynced_marker_path(db)), "boot-a\n");
  EXPECT_FALSE(unsynced_before_restart(db));  // same boot
  boot.set("boot-b");
  EXPECT_TRUE(unsynced_before_restart(db));
  ASSERT_TRUE(mark_unsynced(db));
  EXPECT_FALSE(unsynced_before_restart(db));
  boot.set("boot-c");
  clear_unsynced_mark(db);
  EXPECT_FALSE(unsynced_before_restart(db));
}

TEST(Unsynced, AfterARestartOnlyACheckedSealIsTrusted) {
  TempDir dir;
  const std::string db = dir.file("p.grph");
  BootId boot("boot-a");
  {
    CodeGraph g("proj", "/r");
    fill_synthetic(g, 2000);
    Store store = std::move(Store::open(db, SealForm::kPages)).value();
    ASSERT_TRUE(store.write_graph(g).ok());
  }
  ASSERT_TRUE(mark_unsynced(db));
  {
    CodeGraph g("proj", "/r");
    fill_synthetic(g, 2100);
    auto opened = Store::open(db, SealForm::kPages, Durability::kUnsynced);
    ASSERT_TRUE(opened.ok()) << opened.error().payload();
    auto written = opened.value().write_graph_difference(g, "proj", {{"a.py", {1, 2}}});
    ASSERT_TRUE(written.ok()) << written.error().payload();
  }
  const std::string bytes = read_file(db);
  const std::optional<SealRecord> seal = read_seal_record(db);
  ASSERT_TRUE(seal.has_value());
  // The same file with its seal cut off: what a crash between the seal's
  // removal and the new seal can leave.
  const std::string cut = dir.file("cut.grph");
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, seal->covered);
  ASSERT_TRUE(mark_unsynced(cut));

  struct Case {
    const char* boot;
    const char* file;
    bool opens;
  };
  const Case cases[] = {
      {"boot-a", "p.grph", true},     // the writer's boot: as any file
      {"boot-a", "cut.grph", true},   // whole pages, read as they are
      {"boot-b", "p.grph", true},     // restarted: every page checked, all sound
      {"boot-b", "cut.grph", false},  // restarted, no seal: may be torn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.boot) + " " + c.file);
    boot.set(c.boot);
    auto opened = Store::open(dir.file(c.file));
    EXPECT_EQ(opened.ok(), c.opens);
    if (!opened.ok()) {
      EXPECT_TRUE(opened.error().payload().starts_with("DB corrupted: "))
          << opened.error().payload();
    }
  }
}

}  // namespace
}  // namespace vexlin::testing
