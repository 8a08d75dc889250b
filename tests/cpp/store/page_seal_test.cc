// The page seal: a hash per page after LMDB's pages and a trailer over that
// table. A writer that changed a few pages in place rehashes only those; the
// table must still be exactly what hashing every page gives, and a file
// whose pages, table or trailer were damaged must never open as sound.
#include <xxhash.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/store/seal.h"
#include "store_test_support.h"

namespace vexlin::testing {
namespace {

constexpr uint64_t kPage = 4096;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

uint64_t u64_at(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Reads the page seal as its layout says and checks every part of it
// against a fresh hash of the bytes; the first disagreement, or "" when the
// seal is exactly what hashing every page gives.
std::string page_seal_problem(const std::string& bytes) {
  if (bytes.size() < kPageSealTrailerSize) return "file too short";
  const size_t trailer = bytes.size() - kPageSealTrailerSize;
  if (bytes.compare(trailer, 8, "VXLNPAGE") != 0) return "no page seal";
  const uint64_t covered = u64_at(bytes, trailer + 8);
  if (u64_at(bytes, trailer + 16) != kPage) return "page size";
  const uint64_t pages = covered / kPage;
  if (covered % kPage != 0 || covered + pages * 8 + kPageSealTrailerSize != bytes.size()) {
    return "lengths";
  }
  if (XXH3_64bits(bytes.data() + covered, pages * 8) != u64_at(bytes, trailer + 24)) {
    return "table hash";
  }
  for (uint64_t p = 0; p < pages; ++p) {
    if (XXH3_64bits(bytes.data() + p * kPage, kPage) != u64_at(bytes, covered + 8 * p)) {
      return "hash of page " + std::to_string(p);
    }
  }
  return "";
}

// A graph that differs from the last in a few nodes and edges, now and then
// in many (so that the free list grows and is reused).
void next_graph(CodeGraph& g, int round, std::mt19937& rng) {
  const size_t n = round % 7 == 3 ? 3000 : 2000;
  fill_synthetic(g, n);
  for (int k = 0; k < 5; ++k) {
    const std::string name = "proj::src/edit.py::e" + std::to_string(rng() % 50);
    Node node = node_named(name, NodeLabel::kFunction, "src/edit.py");
    node.properties.set("round", std::to_string(round));
    uint64_t id = g.add_node(std::move(node));
    g.add_edge(edge_of(id, 1 + rng() % n, EdgeType::kCalls, 0.5));
  }
}

TEST(PageSeal, InPlaceWritesRehashExactlyThePagesTheyChanged) {
  TempDir dir;
  const std::string db = dir.file("p.grph");
  std::mt19937 rng(29);
  {
    CodeGraph g("proj", "/r");
    next_graph(g, 0, rng);
    Store store = std::move(Store::open(db, SealForm::kPages)).value();
    ASSERT_TRUE(store.write_graph(g).ok());
  }
  ASSERT_EQ(page_seal_problem(read_file(db)), "");
  for (int round = 1; round <= 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CodeGraph g("proj", "/r");
    next_graph(g, round, rng);
    {
      // A page-sealed file stays page-sealed whatever the handle asks.
      Store store = open_ok(db);
      auto written = store.write_graph_difference(g, "proj", {{"a.py", {1, 2}}});
      ASSERT_TRUE(written.ok()) << written.error().payload();
    }
    ASSERT_EQ(page_seal_problem(read_file(db)), "");
  }
}

TEST(PageSeal, DamageIsNeverTrusted) {
  TempDir dir;
  const std::string pristine = dir.file("pristine.grph");
  {
    CodeGraph g("proj", "/r");
    fill_synthetic(g, 3000);
    Store store = std::move(Store::open(pristine, SealForm::kPages)).value();
    ASSERT_TRUE(store.write_graph(g).ok());
  }
  const std::string bytes = read_file(pristine);
  ASSERT_EQ(page_seal_problem(bytes), "");
  const size_t trailer = bytes.size() - kPageSealTrailerSize;
  const size_t covered = u64_at(bytes, trailer + 8);
  struct Case {
    const char* name;
    size_t at;  // the byte flipped
  };
  const Case cases[] = {
      {"a leaf page near the end", covered - kPage + 100},
      {"a page in the middle", covered / 2 + 7},
      {"the page table", covered + 16},
      {"the trailer's covered length", trailer + 9},
      {"the trailer's table hash", trailer + 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = bytes;
    damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x20);
    // A new name each time: no memo or earlier check vouches for it.
    const std::string path = dir.file(std::string("damaged-") + std::to_string(c.at) + ".grph");
    write_file(path, damaged);
    auto opened = Store::open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().payload().starts_with("DB corrupted: ")) << opened.error().payload();
  }
  // The table and trailer cut off: whole pages with no seal, read as they are.
  const std::string cut = dir.file("cut.grph");
  write_file(cut, bytes.substr(0, covered));
  EXPECT_TRUE(Store::open(cut).ok());
}

}  // namespace
}  // namespace vexlin::testing
