/*
 * Turns per-file extractions and the update state into bytes and back, and reads and writes the
 * state file beside a database. An extraction puts every distinct text once in a sorted,
 * prefix-shared table and then writes its records as varints and positions into that table. The
 * state file holds a magic, the version, fixed fields, co-change pairs, the qualified-name-to-id
 * list, and each file with its stamp and encoded extraction, followed by an XXH3 checksum of
 * everything before it. Decoding checks every count, reference, enum value and length, and treats
 * any mismatch as damage. Writing goes to a private temporary file that is then renamed over the
 * state path.
 */
#include "core/pipeline/update_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/pipeline/database_files.h"
#include "core/store/byte_reader.h"

namespace vexlin {
namespace {

// Bumped whenever the layout below or what an extraction holds changes: a
// state of another version is no state.
constexpr char kMagic[8] = {'V', 'X', 'L', 'N', 'U', 'P', 'D', '1'};
// 5: named Python lambdas, opaque bindings; 6: JavaScript/TypeScript facts
// and definitions; 7: Python `with ... as x` bindings; 8: TypeScript type
// aliases stored as Interface.
constexpr uint32_t kStateVersion = 8;
// Highest label value decode_extraction accepts; a larger stored label is treated as damage, never
// cast.
constexpr uint32_t kMaxLabel = kNodeLabelCount - 1;

// Decoding checks every length (ByteReader).
Status read_text(ByteReader& r, std::string* out) { return r.text_into(out); }

// Every decoding failure has this prefix; read_update_state tells a version mismatch from other
// damage only by finding "another version" in the message.
EngineError damaged(const char* what) {
  return EngineError::store(std::string("update state damaged: ") + what);
}

}  // namespace

// Only a trailing ".grph" is replaced: "a/p.grph" gives "a/p.upd", while "a/p.db" gives
// "a/p.db.upd".
std::string update_state_path(std::string_view db_path) {
  std::string path(db_path);
  if (path.ends_with(".grph")) path.resize(path.size() - 5);
  return path + ".upd";
}

namespace {

// Low seven bits first, with the high bit set on every byte but the last: 300 is written as 0xAC
// 0x02, and any value below 128 takes one byte.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Reads at most ten bytes (shifts 0 through 63); if the tenth still has its continuation bit set,
// the number counts as damaged.
Result<uint64_t> get_varint(ByteReader& r) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    VEXLIN_ASSIGN_OR_RETURN(uint8_t byte, r.u8());
    v |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return v;
  }
  return damaged("number");
}

// An extraction's texts repeat (the caller of every call in a function, the
// module prefix of every qualified name): each distinct text is stored once,
// the table sorted and each entry stored as the length it shares with the
// one before and the rest; records refer to texts by position.
class TextTable {
 public:
  // Only a pointer is kept, so every added string must stay alive and in place until the last ref
  // call.
  void add(const std::string& text) { texts_.push_back(&text); }
  // Sorts, removes repeats and writes the table.
  void write(std::string& out) {
    // Sorting and removing repeats happen here, so write must run after every add and before any
    // ref; a ref made earlier would not find the final positions.
    std::sort(texts_.begin(), texts_.end(),
              [](const std::string* a, const std::string* b) { return *a < *b; });
    texts_.erase(std::unique(texts_.begin(), texts_.end(),
                             [](const std::string* a, const std::string* b) { return *a == *b; }),
                 texts_.end());
    put_varint(out, texts_.size());
    std::string_view previous;
    for (const std::string* t : texts_) {
      size_t shared = 0;
      // Counts the prefix shared with the previous entry in sorted order: "foo.bar" followed by
      // "foo.baz" stores 6, 1 and "z".
      while (shared < previous.size() && shared < t->size() && previous[shared] == (*t)[shared]) {
        ++shared;
      }
      put_varint(out, shared);
      put_varint(out, t->size() - shared);
      out.append(*t, shared);
      previous = *t;
    }
  }
  // The text must have been added: lower_bound then lands on its equal entry in the deduplicated
  // table, and that entry's position is written.
  void ref(std::string& out, const std::string& text) const {
    auto it = std::lower_bound(texts_.begin(), texts_.end(), &text,
                               [](const std::string* a, const std::string* b) { return *a < *b; });
    put_varint(out, static_cast<uint64_t>(it - texts_.begin()));
  }

 private:
  std::vector<const std::string*> texts_;
};

// Rebuilds each entry from the previous one's prefix plus its stored rest. A count larger than the
// bytes left is refused before reserving, because every entry takes at least one byte.
Result<std::vector<std::string>> read_text_table(ByteReader& r) {
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, get_varint(r));
  if (n > r.remaining()) return damaged("texts");
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_ASSIGN_OR_RETURN(uint64_t shared, get_varint(r));
    VEXLIN_ASSIGN_OR_RETURN(uint64_t rest, get_varint(r));
    // The first entry has no previous one and must share nothing; a later one cannot share more
    // than the previous text's length.
    if (i == 0 ? shared != 0 : shared > texts.back().size()) return damaged("texts");
    if (rest > r.remaining()) return damaged("texts");
    std::string text = i == 0 ? std::string() : texts.back().substr(0, shared);
    const size_t at = r.position();
    VEXLIN_TRY_STATUS(r.skip(static_cast<size_t>(rest)));
    text.append(r.bytes().substr(at, static_cast<size_t>(rest)));
    // Texts must be valid UTF-8.
    if (auto err = check_utf8(text)) return damaged("text");
    texts.push_back(std::move(text));
  }
  return texts;
}

// A position past the table's end is damage, not an out-of-range read.
Status read_ref(ByteReader& r, const std::vector<std::string>& texts, std::string* out) {
  VEXLIN_ASSIGN_OR_RETURN(uint64_t i, get_varint(r));
  if (i >= texts.size()) return damaged("text reference");
  *out = texts[static_cast<size_t>(i)];
  return Status();
}

// Line numbers and labels are 32-bit; a varint above UINT32_MAX is refused instead of being
// truncated.
Result<uint32_t> read_u32_varint(ByteReader& r) {
  VEXLIN_ASSIGN_OR_RETURN(uint64_t v, get_varint(r));
  if (v > UINT32_MAX) return damaged("number");
  return static_cast<uint32_t>(v);
}

// A count, refused when it could not fit in the bytes left (every element
// takes at least one).
Result<size_t> read_count(ByteReader& r) {
  // Checking against the bytes left keeps a damaged count from making the callers' resize allocate
  // a huge vector.
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, get_varint(r));
  if (n > r.remaining()) return damaged("count");
  return static_cast<size_t>(n);
}

}  // namespace

// Two passes are needed: all texts are added before the table is written, and only then are
// records written as positions. The record order (definitions, calls, imports, routes, then the
// raw product facts) must match decode_extraction's.
std::string encode_extraction(const FileExtraction& fx) {
  TextTable table;
  for (const Definition& d : fx.definitions) table.add(d.name), table.add(d.qualified_name);
  for (const CallSite& c : fx.calls) {
    table.add(c.callee);
    if (c.caller) table.add(*c.caller);
  }
  for (const ImportRecord& i : fx.imports) {
    table.add(i.source);
    for (const std::string& n : i.names) table.add(n);
  }
  for (const RouteRecord& r : fx.routes) {
    table.add(r.handler_qualified_name), table.add(r.handler_name);
    table.add(r.path), table.add(r.method);
  }
  std::string out;
  table.write(out);
  put_varint(out, fx.definitions.size());
  for (const Definition& d : fx.definitions) {
    table.ref(out, d.name);
    table.ref(out, d.qualified_name);
    put_varint(out, d.line_start);
    put_varint(out, d.line_end);
    put_varint(out, static_cast<uint64_t>(d.label));
  }
  put_varint(out, fx.calls.size());
  for (const CallSite& c : fx.calls) {
    table.ref(out, c.callee);
    // One byte tells whether a caller follows; decode reads it with option_tag.
    out.push_back(c.caller ? 1 : 0);
    if (c.caller) table.ref(out, *c.caller);
    put_varint(out, c.line);
  }
  put_varint(out, fx.imports.size());
  for (const ImportRecord& i : fx.imports) {
    table.ref(out, i.source);
    put_varint(out, i.names.size());
    for (const std::string& n : i.names) table.ref(out, n);
  }
  put_varint(out, fx.routes.size());
  for (const RouteRecord& r : fx.routes) {
    table.ref(out, r.handler_qualified_name);
    table.ref(out, r.handler_name);
    table.ref(out, r.path);
    table.ref(out, r.method);
  }
  put_varint(out, fx.product_facts.size());
  out.append(fx.product_facts);
  return out;
}

// Mirrors encode_extraction field by field. Each count passes read_count before its resize, and
// leftover bytes at the end count as damage.
Result<FileExtraction> decode_extraction(std::string_view bytes) {
  ByteReader r(bytes);
  VEXLIN_ASSIGN_OR_RETURN(std::vector<std::string> texts, read_text_table(r));
  FileExtraction fx;
  VEXLIN_ASSIGN_OR_RETURN(size_t defs, read_count(r));
  fx.definitions.resize(defs);
  for (Definition& d : fx.definitions) {
    VEXLIN_TRY_STATUS(read_ref(r, texts, &d.name));
    VEXLIN_TRY_STATUS(read_ref(r, texts, &d.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(d.line_start, read_u32_varint(r));
    VEXLIN_ASSIGN_OR_RETURN(d.line_end, read_u32_varint(r));
    VEXLIN_ASSIGN_OR_RETURN(uint32_t label, read_u32_varint(r));
    if (label > kMaxLabel) return damaged("label");
    d.label = static_cast<NodeLabel>(label);
  }
  VEXLIN_ASSIGN_OR_RETURN(size_t calls, read_count(r));
  fx.calls.resize(calls);
  for (CallSite& c : fx.calls) {
    VEXLIN_TRY_STATUS(read_ref(r, texts, &c.callee));
    VEXLIN_ASSIGN_OR_RETURN(bool has_caller, r.option_tag());
    if (has_caller) VEXLIN_TRY_STATUS(read_ref(r, texts, &c.caller.emplace()));
    VEXLIN_ASSIGN_OR_RETURN(c.line, read_u32_varint(r));
  }
  VEXLIN_ASSIGN_OR_RETURN(size_t imports, read_count(r));
  fx.imports.resize(imports);
  for (ImportRecord& rec : fx.imports) {
    VEXLIN_TRY_STATUS(read_ref(r, texts, &rec.source));
    VEXLIN_ASSIGN_OR_RETURN(size_t names, read_count(r));
    rec.names.resize(names);
    for (std::string& n : rec.names) VEXLIN_TRY_STATUS(read_ref(r, texts, &n));
  }
  VEXLIN_ASSIGN_OR_RETURN(size_t routes, read_count(r));
  fx.routes.resize(routes);
  for (RouteRecord& rec : fx.routes) {
    VEXLIN_TRY_STATUS(read_ref(r, texts, &rec.handler_qualified_name));
    VEXLIN_TRY_STATUS(read_ref(r, texts, &rec.handler_name));
    VEXLIN_TRY_STATUS(read_ref(r, texts, &rec.path));
    VEXLIN_TRY_STATUS(read_ref(r, texts, &rec.method));
  }
  VEXLIN_ASSIGN_OR_RETURN(size_t facts, read_count(r));
  // The min keeps substr inside the buffer when facts overstates the bytes left; the skip below
  // then fails with an error.
  fx.product_facts.assign(r.bytes().substr(r.position(), std::min(facts, r.remaining())));
  VEXLIN_TRY_STATUS(r.skip(facts));
  if (r.remaining() != 0) return damaged("extraction");
  return fx;
}

// The version comes right after the magic so a decoder can spot another version before checking
// anything else. The checksum appended last covers the magic and every field.
std::string encode_update_state(const UpdateState& s) {
  std::string out(kMagic, sizeof kMagic);
  ByteWriter w(&out);
  w.u32(kStateVersion);
  w.u8(s.fast ? 1 : 0);
  w.u8(static_cast<uint8_t>(s.rules));
  w.u64(s.db_covered);
  w.u64(s.db_hash);
  w.u64(s.compact_covered);
  w.u64(s.node_count);
  w.u64(s.edge_count);
  w.text(s.repo_path);
  w.text(s.git_head);
  w.u64(s.co_change_expires);
  w.u64(s.co_change.size());
  for (const CoChangePair& p : s.co_change) {
    w.text(p.first_path);
    w.text(p.second_path);
    w.u32(p.shared);
    w.f64(p.score);
  }
  w.u64(s.next_id);
  // Node order keeps a module's names together: each qualified name is
  // stored as the length it shares with the one before and the rest.
  put_varint(out, s.ids.size());
  // Prefix sharing is measured against whatever entry came before, so any order decodes; node
  // order only makes the output smaller.
  std::string_view previous;
  for (const auto& [qn, id] : s.ids) {
    size_t shared = 0;
    while (shared < previous.size() && shared < qn.size() && previous[shared] == qn[shared]) {
      ++shared;
    }
    put_varint(out, shared);
    put_varint(out, qn.size() - shared);
    out.append(qn, shared);
    put_varint(out, id);
    previous = qn;
  }
  w.u64(s.files.size());
  for (const StateFile& f : s.files) {
    w.text(f.file.path);
    w.text(f.file.rel_path);
    w.text(f.file.fs_path);
    w.u8(static_cast<uint8_t>(f.file.language));
    w.u64(f.stamp.mtime);
    w.u64(f.stamp.size);
    w.text(f.extraction);
  }
  // The checksum covers every byte written so far, magic included, and is itself left out.
  w.u64(XXH3_64bits(out.data(), out.size()));
  return out;
}

// The version test comes before the checksum so a state from another version is reported as such
// even when its layout differs. The 12-byte size test keeps that read inside the buffer.
Result<UpdateState> decode_update_state(std::string_view bytes) {
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return damaged("not a state file");
  }
  if (bytes.size() >= sizeof kMagic + 4 + 8 &&
      ByteReader::load_le<uint32_t>(bytes.data() + sizeof kMagic) != kStateVersion) {
    return damaged("another version");
  }
  // body is everything but the final eight checksum bytes.
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  if (XXH3_64bits(body.data(), body.size()) !=
      ByteReader::load_le<uint64_t>(bytes.data() + body.size())) {
    return damaged("checksum");
  }
  // Reading starts after the magic; the version is read again here as part of the checked body.
  ByteReader r(body.substr(sizeof kMagic));
  UpdateState s;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kStateVersion) return damaged("another version");
  VEXLIN_ASSIGN_OR_RETURN(s.fast, r.option_tag());
  VEXLIN_ASSIGN_OR_RETURN(uint8_t rules, r.u8());
  // RuleSet values above kProduct are refused before the cast.
  if (rules > static_cast<uint8_t>(RuleSet::kProduct)) return damaged("rule set");
  s.rules = static_cast<RuleSet>(rules);
  VEXLIN_ASSIGN_OR_RETURN(s.db_covered, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.db_hash, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.compact_covered, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.node_count, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.edge_count, r.u64());
  VEXLIN_TRY_STATUS(read_text(r, &s.repo_path));
  VEXLIN_TRY_STATUS(read_text(r, &s.git_head));
  VEXLIN_ASSIGN_OR_RETURN(s.co_change_expires, r.u64());
  size_t hint = 0;
  // Space is reserved using the hint from count, not the raw count, so a damaged pair count cannot
  // force a large allocation by itself.
  VEXLIN_ASSIGN_OR_RETURN(uint64_t pairs, r.count(28, &hint));
  s.co_change.reserve(hint);
  for (uint64_t i = 0; i < pairs; ++i) {
    CoChangePair& p = s.co_change.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &p.first_path));
    VEXLIN_TRY_STATUS(read_text(r, &p.second_path));
    VEXLIN_ASSIGN_OR_RETURN(p.shared, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(p.score, r.f64());
  }
  VEXLIN_ASSIGN_OR_RETURN(s.next_id, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(size_t ids, read_count(r));
  s.ids.reserve(ids);
  for (size_t i = 0; i < ids; ++i) {
    VEXLIN_ASSIGN_OR_RETURN(uint64_t shared, get_varint(r));
    VEXLIN_ASSIGN_OR_RETURN(uint64_t rest, get_varint(r));
    // A name cannot share more than the previous name's length, and its rest cannot run past the
    // buffer.
    if (shared > (i == 0 ? 0 : s.ids.back().first.size()) || rest > r.remaining()) {
      return damaged("names");
    }
    std::string qn = i == 0 ? std::string() : s.ids.back().first.substr(0, shared);
    const size_t at = r.position();
    VEXLIN_TRY_STATUS(r.skip(static_cast<size_t>(rest)));
    qn.append(r.bytes().substr(at, static_cast<size_t>(rest)));
    if (check_utf8(qn)) return damaged("name");
    VEXLIN_ASSIGN_OR_RETURN(uint64_t id, get_varint(r));
    // Every stored id is nonzero and below next_id, so an id handed out from next_id never repeats
    // a kept one.
    if (id == 0 || id >= s.next_id) return damaged("id");
    s.ids.emplace_back(std::move(qn), id);
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t files, r.count(49, &hint));
  s.files.reserve(hint);
  for (uint64_t i = 0; i < files; ++i) {
    StateFile& f = s.files.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &f.file.path));
    VEXLIN_TRY_STATUS(read_text(r, &f.file.rel_path));
    // The operating system's bytes, which need not be text.
    VEXLIN_ASSIGN_OR_RETURN(std::string_view fs_path, r.bytes_with_length());
    // Kept as raw bytes with no UTF-8 check, unlike path and rel_path.
    f.file.fs_path.assign(fs_path);
    VEXLIN_ASSIGN_OR_RETURN(uint8_t language, r.u8());
    // Languages above kLastLanguage are refused before the cast.
    if (language > static_cast<uint8_t>(kLastLanguage)) return damaged("language");
    f.file.language = static_cast<Language>(language);
    VEXLIN_ASSIGN_OR_RETURN(f.stamp.mtime, r.u64());
    VEXLIN_ASSIGN_OR_RETURN(f.stamp.size, r.u64());
    VEXLIN_ASSIGN_OR_RETURN(std::string_view extraction, r.bytes_with_length());
    f.extraction.assign(extraction);
  }
  if (r.remaining() != 0) return damaged("trailing bytes");
  return s;
}

// Every nullopt return sets *why. O_NOFOLLOW makes a symbolic link at the path fail to open, which
// is reported as unreadable.
std::optional<UpdateState> read_update_state(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = errno == ENOENT ? "no update state" : "update state unreadable";
    return std::nullopt;
  }
  struct stat st;
  std::string bytes;
  // The cache directory may be writable by others: only a regular file of
  // ours that nobody else can write is trusted to describe our database.
  bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  // A short or failed pread just stops the loop; the shorter buffer then fails the checksum in
  // decode_update_state.
  if (ours) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  // A file owned by another user, writable by group or others, or not a regular file is refused
  // before decoding.
  if (!ours) {
    *why = "update state not trusted";
    return std::nullopt;
  }
  // Only a version mismatch gets its own reason; any other decoding failure is reported as
  // damaged.
  Result<UpdateState> state = decode_update_state(bytes);
  if (!state.ok()) {
    *why = state.error().display().find("another version") != std::string::npos
               ? "update state from another version"
               : "update state damaged";
    return std::nullopt;
  }
  return std::move(state).value();
}

// The state is written to private_path(path) with O_EXCL and mode 0600, then renamed over path, so
// a reader of path sees either the old state or the new one, never a partial write.
Status write_update_state(const std::string& path, const UpdateState& state, bool sync) {
  const std::string bytes = encode_update_state(state);
  const std::string temp = private_path(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return EngineError::io_errno(errno);
  size_t put = 0;
  int error = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    // An interrupted write is retried; a write that returns zero is reported as EIO so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    put += static_cast<size_t>(n);
  }
  // With sync, data is flushed before the rename so the renamed name never points at unwritten
  // bytes.
  if (error == 0 && sync && ::fdatasync(fd) != 0) error = errno;
  ::close(fd);
  // On any failure the temporary file is removed and path keeps its previous contents.
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return EngineError::io_errno(error);
  }
  // Runs only after a successful rename, so the new directory entry for path is flushed too.
  if (sync) sync_parent_directory(path);
  return Status();
}

}  // namespace vexlin
