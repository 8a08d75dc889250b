#include "core/pipeline/update_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>

#include "core/pipeline/database_files.h"
#include "core/store/byte_reader.h"

namespace vexlin {
namespace {

// Bumped whenever the layout below or what an extraction holds changes: a
// state of another version is no state.
constexpr char kMagic[8] = {'V', 'X', 'L', 'N', 'U', 'P', 'D', '1'};
constexpr uint32_t kStateVersion = 1;
constexpr uint32_t kMaxLabel = static_cast<uint32_t>(NodeLabel::kTest);

// Decoding checks every length (ByteReader); these read the parts.
Status read_text(ByteReader& r, std::string* out) { return r.text_into(out); }

Result<std::vector<std::string>> read_texts(ByteReader& r) {
  size_t hint = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t n, r.count(8, &hint));
  std::vector<std::string> out;
  out.reserve(hint);
  for (uint64_t i = 0; i < n; ++i) {
    VEXLIN_TRY_STATUS(read_text(r, &out.emplace_back()));
  }
  return out;
}

EngineError damaged(const char* what) {
  return EngineError::store(std::string("update state damaged: ") + what);
}

}  // namespace

std::string update_state_path(std::string_view db_path) {
  std::string path(db_path);
  if (path.ends_with(".grph")) path.resize(path.size() - 5);
  return path + ".upd";
}

std::string encode_extraction(const FileExtraction& fx) {
  std::string out;
  ByteWriter w(&out);
  w.u64(fx.definitions.size());
  for (const Definition& d : fx.definitions) {
    w.text(d.name);
    w.text(d.qualified_name);
    w.u32(d.line_start);
    w.u32(d.line_end);
    w.u32(static_cast<uint32_t>(d.label));
  }
  w.u64(fx.calls.size());
  for (const CallSite& c : fx.calls) {
    w.text(c.callee);
    w.u8(c.caller ? 1 : 0);
    if (c.caller) w.text(*c.caller);
  }
  w.u64(fx.imports.size());
  for (const ImportRecord& i : fx.imports) {
    w.text(i.source);
    w.u64(i.names.size());
    for (const std::string& n : i.names) w.text(n);
  }
  w.u64(fx.routes.size());
  for (const RouteRecord& r : fx.routes) {
    w.text(r.handler_qualified_name);
    w.text(r.handler_name);
    w.text(r.path);
    w.text(r.method);
  }
  return out;
}

Result<FileExtraction> decode_extraction(std::string_view bytes) {
  ByteReader r(bytes);
  FileExtraction fx;
  size_t hint = 0;
  VEXLIN_ASSIGN_OR_RETURN(uint64_t defs, r.count(28, &hint));
  fx.definitions.reserve(hint);
  for (uint64_t i = 0; i < defs; ++i) {
    Definition& d = fx.definitions.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &d.name));
    VEXLIN_TRY_STATUS(read_text(r, &d.qualified_name));
    VEXLIN_ASSIGN_OR_RETURN(d.line_start, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(d.line_end, r.u32());
    VEXLIN_ASSIGN_OR_RETURN(uint32_t label, r.u32());
    if (label > kMaxLabel) return damaged("label");
    d.label = static_cast<NodeLabel>(label);
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t calls, r.count(9, &hint));
  fx.calls.reserve(hint);
  for (uint64_t i = 0; i < calls; ++i) {
    CallSite& c = fx.calls.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &c.callee));
    VEXLIN_ASSIGN_OR_RETURN(bool has_caller, r.option_tag());
    if (has_caller) VEXLIN_TRY_STATUS(read_text(r, &c.caller.emplace()));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t imports, r.count(16, &hint));
  fx.imports.reserve(hint);
  for (uint64_t i = 0; i < imports; ++i) {
    ImportRecord& rec = fx.imports.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &rec.source));
    VEXLIN_ASSIGN_OR_RETURN(rec.names, read_texts(r));
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t routes, r.count(32, &hint));
  fx.routes.reserve(hint);
  for (uint64_t i = 0; i < routes; ++i) {
    RouteRecord& rec = fx.routes.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &rec.handler_qualified_name));
    VEXLIN_TRY_STATUS(read_text(r, &rec.handler_name));
    VEXLIN_TRY_STATUS(read_text(r, &rec.path));
    VEXLIN_TRY_STATUS(read_text(r, &rec.method));
  }
  if (r.remaining() != 0) return damaged("extraction");
  return fx;
}

std::string encode_update_state(const UpdateState& s) {
  std::string out(kMagic, sizeof kMagic);
  ByteWriter w(&out);
  w.u32(kStateVersion);
  w.u8(s.fast ? 1 : 0);
  w.u64(s.db_covered);
  w.u64(s.db_hash);
  w.u64(s.node_count);
  w.u64(s.edge_count);
  w.text(s.repo_path);
  w.text(s.git_head);
  w.u64(s.co_change.size());
  for (const CoChangePair& p : s.co_change) {
    w.text(p.first_path);
    w.text(p.second_path);
    w.u32(p.shared);
    w.f64(p.score);
  }
  w.u64(s.next_id);
  w.u64(s.ids.size());
  for (const auto& [qn, id] : s.ids) {
    w.text(qn);
    w.u64(id);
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
  w.u64(XXH3_64bits(out.data(), out.size()));
  return out;
}

Result<UpdateState> decode_update_state(std::string_view bytes) {
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return damaged("not a state file");
  }
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  if (XXH3_64bits(body.data(), body.size()) !=
      ByteReader::load_le<uint64_t>(bytes.data() + body.size())) {
    return damaged("checksum");
  }
  ByteReader r(body.substr(sizeof kMagic));
  UpdateState s;
  VEXLIN_ASSIGN_OR_RETURN(uint32_t version, r.u32());
  if (version != kStateVersion) return damaged("another version");
  VEXLIN_ASSIGN_OR_RETURN(s.fast, r.option_tag());
  VEXLIN_ASSIGN_OR_RETURN(s.db_covered, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.db_hash, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.node_count, r.u64());
  VEXLIN_ASSIGN_OR_RETURN(s.edge_count, r.u64());
  VEXLIN_TRY_STATUS(read_text(r, &s.repo_path));
  VEXLIN_TRY_STATUS(read_text(r, &s.git_head));
  size_t hint = 0;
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
  VEXLIN_ASSIGN_OR_RETURN(uint64_t ids, r.count(16, &hint));
  s.ids.reserve(hint);
  for (uint64_t i = 0; i < ids; ++i) {
    auto& [qn, id] = s.ids.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &qn));
    VEXLIN_ASSIGN_OR_RETURN(id, r.u64());
    if (id >= s.next_id) return damaged("id");
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t files, r.count(49, &hint));
  s.files.reserve(hint);
  for (uint64_t i = 0; i < files; ++i) {
    StateFile& f = s.files.emplace_back();
    VEXLIN_TRY_STATUS(read_text(r, &f.file.path));
    VEXLIN_TRY_STATUS(read_text(r, &f.file.rel_path));
    // The operating system's bytes, which need not be text.
    VEXLIN_ASSIGN_OR_RETURN(std::string_view fs_path, r.bytes_with_length());
    f.file.fs_path.assign(fs_path);
    VEXLIN_ASSIGN_OR_RETURN(uint8_t language, r.u8());
    if (language > static_cast<uint8_t>(Language::kTsx)) return damaged("language");
    f.file.language = static_cast<Language>(language);
    VEXLIN_ASSIGN_OR_RETURN(f.stamp.mtime, r.u64());
    VEXLIN_ASSIGN_OR_RETURN(f.stamp.size, r.u64());
    VEXLIN_ASSIGN_OR_RETURN(std::string_view extraction, r.bytes_with_length());
    f.extraction.assign(extraction);
  }
  if (r.remaining() != 0) return damaged("trailing bytes");
  return s;
}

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
  if (!ours) {
    *why = "update state not trusted";
    return std::nullopt;
  }
  Result<UpdateState> state = decode_update_state(bytes);
  if (!state.ok()) {
    *why = "update state damaged";
    return std::nullopt;
  }
  return std::move(state).value();
}

Status write_update_state(const std::string& path, const UpdateState& state) {
  const std::string bytes = encode_update_state(state);
  const std::string temp = private_path(path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return EngineError::io_errno(errno);
  size_t put = 0;
  int error = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    put += static_cast<size_t>(n);
  }
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  ::close(fd);
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return EngineError::io_errno(error);
  }
  sync_parent_directory(path);
  return Status();
}

}  // namespace vexlin
