#include "core/store/seal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/store/env_cache.h"
#include "core/store/lmdb_env.h"
#include "core/store/seal_memo.h"
#include "core/store/unsynced.h"

namespace vexlin {
namespace {

constexpr char kSealMagic[8] = {'V', 'X', 'L', 'N', 'S', 'E', 'A', 'L'};

void put_u64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// XXH3-64 of the file's first `length` bytes, read through short-lived
// read-only maps of a few MiB each (so the file's pages never all count as
// resident at once). The caller has checked that the file is at least that
// long, so no mapped page lies beyond the end of the file.
Result<uint64_t> hash_file(int fd, uint64_t length) {
  constexpr uint64_t kWindow = 16ull << 20;  // a multiple of every page size
  XXH3_state_t* state = XXH3_createState();
  if (!state) return os_store_error(ENOMEM);
  XXH3_64bits_reset(state);
  Status status;
  for (uint64_t offset = 0; offset < length && status.ok(); offset += kWindow) {
    const uint64_t n = std::min(kWindow, length - offset);
    void* map = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
      status = os_store_error(errno);
      break;
    }
    (void)::madvise(map, n, MADV_SEQUENTIAL);
    XXH3_64bits_update(state, map, n);
    ::munmap(map, n);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  if (!status.ok()) return std::move(status).take_error();
  return hash;
}

constexpr char kPageSealMagic[8] = {'V', 'X', 'L', 'N', 'P', 'A', 'G', 'E'};

// Reads exactly n bytes at offset; false on a short read or an error.
bool read_exact(int fd, void* out, uint64_t n, uint64_t offset) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got <= 0) return false;
    p += got;
    n -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool write_exact(int fd, const void* data, uint64_t n, uint64_t offset) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put <= 0) return false;
    p += put;
    n -= static_cast<uint64_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

// Calls visit(page number, XXH3-64 of the page) for every page of the
// file's first `covered` bytes, read through short-lived maps as hash_file.
template <class Visit>
Status for_each_page_hash(int fd, uint64_t covered, uint64_t page_size, Visit visit) {
  constexpr uint64_t kWindowPages = 4096;
  const uint64_t window = kWindowPages * page_size;
  for (uint64_t offset = 0; offset < covered; offset += window) {
    const uint64_t n = std::min(window, covered - offset);
    void* map = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED) return os_store_error(errno);
    (void)::madvise(map, n, MADV_SEQUENTIAL);
    const auto* bytes = static_cast<const unsigned char*>(map);
    bool go_on = true;
    for (uint64_t at = 0; at < n && go_on; at += page_size) {
      go_on = visit((offset + at) / page_size, XXH3_64bits(bytes + at, page_size));
    }
    ::munmap(map, n);
    if (!go_on) break;
  }
  return Status::ok_status();
}

struct PageTrailer {
  uint64_t covered = 0;
  uint64_t page_size = 0;
  uint64_t table_hash = 0;
  uint64_t pages() const { return covered / page_size; }
};

bool ends_with_page_magic(int fd, uint64_t file_size) {
  char magic[8];
  return file_size >= kPageSealTrailerSize &&
         read_exact(fd, magic, 8, file_size - kPageSealTrailerSize) &&
         std::memcmp(magic, kPageSealMagic, 8) == 0;
}

// The page seal's trailer at the end of a file of file_size bytes, when it is
// well formed and its lengths add up to the file's.
std::optional<PageTrailer> read_page_trailer(int fd, uint64_t file_size) {
  unsigned char t[kPageSealTrailerSize];
  if (file_size < kPageSealTrailerSize ||
      !read_exact(fd, t, kPageSealTrailerSize, file_size - kPageSealTrailerSize) ||
      std::memcmp(t, kPageSealMagic, 8) != 0 || get_u64(t + 32) != 0 || get_u64(t + 40) != 0) {
    return std::nullopt;
  }
  PageTrailer p{get_u64(t + 8), get_u64(t + 16), get_u64(t + 24)};
  if (p.page_size < 512 || p.page_size > (1u << 16) || p.covered % p.page_size != 0 ||
      p.covered > file_size || (file_size - p.covered - kPageSealTrailerSize) / 8 != p.pages() ||
      (file_size - p.covered - kPageSealTrailerSize) % 8 != 0) {
    return std::nullopt;
  }
  return p;
}

// The table of a page seal, when its hash is the trailer's.
std::optional<std::vector<uint64_t>> read_table(int fd, const PageTrailer& p) {
  std::vector<unsigned char> raw(p.pages() * 8);
  if (!read_exact(fd, raw.data(), raw.size(), p.covered) ||
      XXH3_64bits(raw.data(), raw.size()) != p.table_hash) {
    return std::nullopt;
  }
  std::vector<uint64_t> table(p.pages());
  for (uint64_t i = 0; i < table.size(); ++i) table[i] = get_u64(raw.data() + 8 * i);
  return table;
}

// The writer of a seal waits for its file to settle, so that the first
// process to query the new file need not hash it: 20 ms, several steps of
// the kernel's timestamp clock (1 to 10 ms), and at most 50 ms in all (a
// change time ahead of our clock, as a network file system may give, is
// left to a later reader's hash).
bool wait_until_settled(const FileIdentity& id) {
  constexpr int64_t kWriterSettledNs = 20'000'000;
  for (int waited_ms = 0; waited_ms <= 50; waited_ms += 5) {
    if (settled(id, kWriterSettledNs)) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace

namespace {

// A page seal's check (see verify_seal).
Result<FoundSeal> verify_page_seal(const std::string& path, int fd, uint64_t file_size,
                                   const PageTrailer& trailer, bool check_hash) {
  auto corrupted = [](const char* why) {
    return EngineError::store(std::string("DB corrupted: ") + why);
  };
  const FoundSeal found{true, SealForm::kPages, file_size - trailer.covered};
  std::optional<std::vector<uint64_t>> table = read_table(fd, trailer);
  if (!table) return corrupted("damaged page table");
  if (!check_hash) return found;
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_store_error(errno);
  const FileIdentity identity = identity_of(st);
  const bool same_size = static_cast<uint64_t>(st.st_size) == file_size;
  if (same_size && seal_verified(identity)) return found;
  if (same_size && !unsynced_before_restart(path) &&
      seal_memo_contains(path, identity, trailer.table_hash)) {
    remember_verified_seal(identity);
    return found;
  }
  bool matches = true;
  VEXLIN_TRY_STATUS(
      for_each_page_hash(fd, trailer.covered, trailer.page_size, [&](uint64_t page, uint64_t hash) {
        matches = hash == (*table)[page];
        return matches;
      }));
  if (!matches) {
    return corrupted("checksum mismatch (the file was damaged or changed by another program)");
  }
  if (settled(identity)) {
    remember_verified_seal(identity);
    seal_memo_record(path, identity, trailer.table_hash);
  }
  return found;
}

}  // namespace

Result<FoundSeal> verify_seal(const std::string& path, int fd, uint64_t file_size, uint64_t needed,
                              uint64_t page_size, bool check_hash) {
  if (page_size == 0) return EngineError::store("DB corrupted: page size 0");
  if (ends_with_page_magic(fd, file_size)) {
    std::optional<PageTrailer> trailer = read_page_trailer(fd, file_size);
    if (!trailer || trailer->covered < needed || trailer->page_size != page_size) {
      return EngineError::store("DB corrupted: damaged seal");
    }
    return verify_page_seal(path, fd, file_size, *trailer, check_hash);
  }
  const uint64_t tail = (file_size - needed) % page_size;
  if (tail == 0) {  // whole pages: no seal
    // Unless it was left by an unsynced write before a restart: its pages
    // may be any mix of two versions, which only a seal can tell apart.
    if (check_hash && unsynced_before_restart(path)) {
      return EngineError::store(
          "DB corrupted: written without a sync before the system restarted, and not sealed");
    }
    return FoundSeal{};
  }
  auto corrupted = [](const char* why) {
    return EngineError::store(std::string("DB corrupted: ") + why);
  };
  const FoundSeal found{true, SealForm::kWhole, kSealSize};
  if (tail != kSealSize) return corrupted("the file is not a whole number of pages");
  const uint64_t covered = file_size - kSealSize;
  unsigned char trailer[kSealSize];
  if (::pread(fd, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    return os_store_error(errno ? errno : EIO);
  }
  if (std::memcmp(trailer, kSealMagic, 8) != 0 || get_u64(trailer + 8) != covered ||
      get_u64(trailer + 24) != 0) {
    return corrupted("damaged seal");
  }
  if (!check_hash) return found;
  struct stat st;
  if (::fstat(fd, &st) != 0) return os_store_error(errno);
  const FileIdentity identity = identity_of(st);
  const bool same_size = static_cast<uint64_t>(st.st_size) == file_size;
  if (same_size && seal_verified(identity)) return found;
  // Verified by an earlier process (see seal_memo.h): the same identity
  // with the same recorded hash.
  if (same_size && !unsynced_before_restart(path) &&
      seal_memo_contains(path, identity, get_u64(trailer + 16))) {
    remember_verified_seal(identity);
    return found;
  }
  VEXLIN_ASSIGN_OR_RETURN(uint64_t hash, hash_file(fd, covered));
  if (hash != get_u64(trailer + 16)) {
    return corrupted("checksum mismatch (the file was damaged or changed by another program)");
  }
  if (settled(identity)) {
    remember_verified_seal(identity);
    seal_memo_record(path, identity, hash);
  }
  return found;
}

bool write_seal(const std::string& path, int fd, uint64_t covered, bool sync) {
  unsigned char trailer[kSealSize] = {};
  std::memcpy(trailer, kSealMagic, 8);
  put_u64(trailer + 8, covered);
  Result<uint64_t> hash = hash_file(fd, covered);
  if (!hash.ok()) return false;
  put_u64(trailer + 16, *hash);
  if (::pwrite(fd, trailer, kSealSize, static_cast<off_t>(covered)) !=
      static_cast<ssize_t>(kSealSize)) {
    (void)::ftruncate(fd, static_cast<off_t>(covered));  // no half seal
    return false;
  }
  if (sync && ::fdatasync(fd) != 0) return false;
  // The hash was just taken from these bytes: once the file has settled,
  // later processes may trust it without hashing it again.
  struct stat st;
  if (::fstat(fd, &st) == 0 && wait_until_settled(identity_of(st))) {
    remember_verified_seal(identity_of(st), 0);
    seal_memo_record(path, identity_of(st), *hash);
  }
  return true;
}

std::optional<std::vector<uint64_t>> read_page_table(int fd, uint64_t file_size) {
  std::optional<PageTrailer> trailer = read_page_trailer(fd, file_size);
  if (!trailer) return std::nullopt;
  return read_table(fd, *trailer);
}

std::optional<uint64_t> page_seal_tail(int fd, uint64_t file_size) {
  std::optional<PageTrailer> trailer = read_page_trailer(fd, file_size);
  if (!trailer) return std::nullopt;
  return file_size - trailer->covered;
}

bool write_page_seal(const std::string& path, int fd, uint64_t covered, uint64_t page_size,
                     std::vector<uint64_t>& table, const std::vector<uint64_t>* rehash, bool sync) {
  const uint64_t pages = covered / page_size;
  table.resize(pages);
  if (rehash == nullptr) {
    Status hashed = for_each_page_hash(fd, covered, page_size, [&](uint64_t page, uint64_t hash) {
      table[page] = hash;
      return true;
    });
    if (!hashed.ok()) return false;
  } else {
    std::vector<unsigned char> page_bytes(page_size);
    for (uint64_t page : *rehash) {
      if (page >= pages) continue;
      if (!read_exact(fd, page_bytes.data(), page_size, page * page_size)) return false;
      table[page] = XXH3_64bits(page_bytes.data(), page_size);
    }
  }
  std::vector<unsigned char> tail(pages * 8 + kPageSealTrailerSize, 0);
  for (uint64_t i = 0; i < pages; ++i) put_u64(tail.data() + 8 * i, table[i]);
  const uint64_t table_hash = XXH3_64bits(tail.data(), pages * 8);
  unsigned char* trailer = tail.data() + pages * 8;
  std::memcpy(trailer, kPageSealMagic, 8);
  put_u64(trailer + 8, covered);
  put_u64(trailer + 16, page_size);
  put_u64(trailer + 24, table_hash);
  if (!write_exact(fd, tail.data(), tail.size(), covered)) {
    (void)::ftruncate(fd, static_cast<off_t>(covered));  // no half seal
    return false;
  }
  if (sync && ::fdatasync(fd) != 0) return false;
  struct stat st;
  if (::fstat(fd, &st) == 0 && wait_until_settled(identity_of(st))) {
    remember_verified_seal(identity_of(st), 0);
    seal_memo_record(path, identity_of(st), table_hash);
  }
  return true;
}

std::optional<SealRecord> read_seal_record(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<SealRecord> record;
  struct stat st;
  unsigned char trailer[kSealSize];
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    if (std::optional<PageTrailer> p = read_page_trailer(fd, static_cast<uint64_t>(st.st_size))) {
      ::close(fd);
      return SealRecord{p->covered, p->table_hash};
    }
  }
  if (regular && static_cast<uint64_t>(st.st_size) > kSealSize) {
    const uint64_t covered = static_cast<uint64_t>(st.st_size) - kSealSize;
    if (::pread(fd, trailer, kSealSize, static_cast<off_t>(covered)) ==
            static_cast<ssize_t>(kSealSize) &&
        std::memcmp(trailer, kSealMagic, 8) == 0 && get_u64(trailer + 8) == covered) {
      record = SealRecord{covered, get_u64(trailer + 16)};
    }
  }
  ::close(fd);
  return record;
}

}  // namespace vexlin
