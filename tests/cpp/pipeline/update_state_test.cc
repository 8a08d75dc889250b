/*
 * Tests the binary encoding of per-file extractions and of the update state by encoding a sample
 * and decoding it back. The round trips check that every field survives, including absent values,
 * empty strings, non-text bytes, large line numbers and an exact floating-point score. The damage
 * test truncates or alters the encoded bytes at every position and expects a refusal or a bounded
 * read. The state embeds an encoded extraction as an opaque string, so the two encoders are
 * exercised separately and together. The last test pins how the state file's path is derived from
 * the database path.
 */
#include "core/pipeline/update_state.h"

#include <gtest/gtest.h>

#include <string>

namespace vexlin {
namespace {

// Covers every record kind, with edge values chosen so that a field lost or narrowed in encoding
// would change the decoded result.
FileExtraction sample_extraction() {
  FileExtraction fx;
  fx.definitions.push_back({"run", "p.src.app.run", 3, 9, NodeLabel::kFunction});
  fx.definitions.push_back({"Order", "p.src.app.Order", 11, 40, NodeLabel::kClass});
  fx.definitions.push_back({"save", "p.src.app.Order.save", 20, 30, NodeLabel::kMethod});
  fx.calls.push_back({"save", std::string("p.src.app.run"), 4});
  // A line above 65535 checks that the line field keeps its full width through the round trip.
  fx.calls.push_back({"save", std::string("p.src.app.run"), 70000});
  // An absent caller must come back absent, distinct from the present but empty caller on the next
  // record.
  fx.calls.push_back({"print", std::nullopt});
  fx.calls.push_back({"", std::string("")});  // empty texts are texts too
  fx.imports.push_back({"os.path", {"join", "exists"}});
  // An import with no names must decode to an empty list, not be dropped.
  fx.imports.push_back({"import sys", {}});
  fx.routes.push_back({"p.src.app.run", "", "/orders/<id>", "GET"});
  fx.routes.push_back({"", "handler", "/caf\xc3\xa9", "POST"});
  // The explicit length of 9 makes the string hold exactly these bytes, so non-text facts must
  // pass through unchanged.
  fx.product_facts = std::string("\x01\x00\xff facts", 9);
  return fx;
}

TEST(UpdateState, ExtractionRoundTripsWithRepeatedAndEmptyTexts) {
  const FileExtraction fx = sample_extraction();
  Result<FileExtraction> back = decode_extraction(encode_extraction(fx));
  ASSERT_TRUE(back.ok()) << back.error().display();
  // Every field of every record, whatever fields the records gain later.
  EXPECT_EQ(*back, fx);
  // The default extraction, with every list empty, must also round-trip to an equal value.
  Result<FileExtraction> empty = decode_extraction(encode_extraction(FileExtraction{}));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, FileExtraction{});
}

UpdateState sample_state() {
  UpdateState s;
  s.fast = true;
  s.rules = RuleSet::kProduct;
  // 28672, a multiple of 4096.
  s.db_covered = 4096 * 7;
  // Every byte is distinct and nonzero, so a reordering of bytes or a cut to 32 bits would change
  // the value.
  s.db_hash = 0x1234'5678'9abc'def0ULL;
  s.node_count = 4;
  s.edge_count = 9;
  s.repo_path = "/repos/p";
  s.git_head = "0123456789abcdef0123456789abcdef01234567";
  s.co_change_expires = 1'800'000'000;
  s.co_change.push_back({"src/a.py", "src/b.py", 4, 0.6666666666666666});
  // "p.src.app.run" is a prefix of "p.src.app.runner", and the ids are not in name order.
  s.ids = {{"p", 1}, {"p::src", 2}, {"p.src.app.run", 17}, {"p.src.app.runner", 5}};
  // One past the largest id held, 17.
  s.next_id = 18;
  StateFile f;
  f.file.path = "/repos/p/src/app.py";
  f.file.rel_path = "src/app.py";
  f.file.fs_path = std::string("/repos/p/src/app\xff.py");  // not text: kept as bytes
  f.file.language = Language::kTsx;
  f.stamp = {1700000000, 321};
  f.extraction = encode_extraction(sample_extraction());
  s.files.push_back(f);
  return s;
}

TEST(UpdateState, StateRoundTrips) {
  const UpdateState s = sample_state();
  Result<UpdateState> back = decode_update_state(encode_update_state(s));
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->fast, s.fast);
  EXPECT_EQ(back->rules, RuleSet::kProduct);
  EXPECT_EQ(back->db_covered, s.db_covered);
  EXPECT_EQ(back->db_hash, s.db_hash);
  EXPECT_EQ(back->node_count, s.node_count);
  EXPECT_EQ(back->edge_count, s.edge_count);
  EXPECT_EQ(back->repo_path, s.repo_path);
  EXPECT_EQ(back->git_head, s.git_head);
  EXPECT_EQ(back->co_change_expires, s.co_change_expires);
  ASSERT_EQ(back->co_change.size(), 1u);
  EXPECT_EQ(back->co_change[0].second_path, "src/b.py");
  // Compared with exact equality, so the encoding must keep every bit of the double.
  EXPECT_EQ(back->co_change[0].score, s.co_change[0].score);  // bit for bit
  EXPECT_EQ(back->ids, s.ids);
  EXPECT_EQ(back->next_id, s.next_id);
  ASSERT_EQ(back->files.size(), 1u);
  EXPECT_EQ(back->files[0].file.fs_path, s.files[0].file.fs_path);
  EXPECT_EQ(back->files[0].file.language, Language::kTsx);
  EXPECT_EQ(back->files[0].stamp, s.files[0].stamp);
  EXPECT_EQ(back->files[0].extraction, s.files[0].extraction);
}

// Every truncation and every single-byte change of a state is refused (the
// checksum), and every truncation of an extraction is refused or decodes
// without reading past its end (the sanitizers would tell).
TEST(UpdateState, DamageIsRefusedNeverMisread) {
  const std::string bytes = encode_update_state(sample_state());
  // n runs below the full size, so every strict prefix is tried; the same n picks the single byte
  // to alter.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(decode_update_state(bytes.substr(0, n)).ok()) << "truncated to " << n;
    std::string flipped = bytes;
    // XOR with 0x40 flips one bit, so the byte always differs from the original.
    flipped[n] = static_cast<char>(flipped[n] ^ 0x40);
    EXPECT_FALSE(decode_update_state(flipped).ok()) << "byte " << n << " changed";
  }
  const std::string fx = encode_extraction(sample_extraction());
  for (size_t n = 0; n < fx.size(); ++n) {
    EXPECT_FALSE(decode_extraction(fx.substr(0, n)).ok()) << "truncated to " << n;
    std::string flipped = fx;
    // Setting a byte to 0xFF may still leave a valid encoding, so the result is ignored; the test
    // only requires that decoding stays within the bytes.
    flipped[n] = static_cast<char>(0xFF);
    (void)decode_extraction(flipped);
  }
  // A forged count far beyond the bytes is refused before anything is sized.
  EXPECT_FALSE(decode_extraction(std::string("\xff\xff\xff\xff\x0f", 5)).ok());
}

TEST(UpdateState, PathBesideTheDatabase) {
  // The ".grph" extension is replaced by ".upd".
  EXPECT_EQ(update_state_path("/tmp/vexlin/shop.grph"), "/tmp/vexlin/shop.upd");
  // With no extension, ".upd" is appended instead.
  EXPECT_EQ(update_state_path("/tmp/x/odd"), "/tmp/x/odd.upd");
  // Never listed as a database, and never longer than the database's name.
  const std::string long_stem(250, 'a');
  // The stem 3 + 250 + 5 = 258 bytes becomes 257, because ".upd" is one byte shorter than ".grph".
  EXPECT_EQ(update_state_path("/c/" + long_stem + ".grph").size(),
            ("/c/" + long_stem + ".grph").size() - 1);
}

}  // namespace
}  // namespace vexlin
